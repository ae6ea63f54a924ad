// Pure helpers of the account screens: the credential form of every provider
// the program scans, the credentials text built from a form and read back from
// a listed (masked) account, scan sensitivity, import candidates, the
// arguments of a scan and the summaries of stored scans.
import { isMasked } from "./format.js";

// What the list shows for a secret the program cannot open.
export const UNREADABLE = "(unreadable)";

const f = (name, label, opts = {}) => ({ name, label, secret: false, required: false, multiline: false, ...opts });
const secret = (name, label, opts = {}) => f(name, label, { secret: true, required: true, ...opts });
const endpoint = (required = false) => f("endpoint", required ? "Endpoint" : "Endpoint (optional)", { required, placeholder: "https://" });

// The token is the whole credentials text, as the scanners read it.
const tokenForm = (label = "API token") => ({ kind: "token", fields: [secret("token", label)] });
// A JSON object of named members; `region` names the member that holds the region.
const jsonForm = (fields, region = null) => ({ kind: "json", fields, region });
const tokenWithEndpoint = (...extra) => jsonForm([secret("token", "API token"), ...extra, endpoint()]);
const keyPair = (defaultRegion, extra = []) => jsonForm([
  f("access_key", "Access key", { required: true }), secret("secret_key", "Secret key"), ...extra,
], { member: "region", fallback: defaultRegion });
const s3Store = (defaultRegion, endpointRequired) => jsonForm([
  f("access_key", "Access key", { required: true }), secret("secret_key", "Secret key"), endpoint(endpointRequired),
], { member: "region", fallback: defaultRegion });

// [key, label, form]; S3-compatible stores share one form.
const TABLE = [
  ["azure", "Azure", jsonForm([f("subscription_id", "Subscription id", { required: true }), f("tenant_id", "Tenant id", { required: true }),
    f("client_id", "Client id", { required: true }), secret("client_secret", "Client secret")])],
  ["gcp", "Google Cloud (GCP)", { kind: "document", fields: [secret("key", "Service account key (JSON)", { multiline: true })] }],
  ["digitalocean", "DigitalOcean", tokenForm()],
  ["linode", "Linode", tokenForm()],
  ["akamai", "Akamai Connected Cloud", tokenForm()],
  ["vultr", "Vultr", tokenForm("API key")],
  ["hetzner", "Hetzner", tokenForm()],
  ["cloudflare", "Cloudflare", jsonForm([secret("token", "API token"), f("account_id", "Account id", { required: true })])],
  ["civo", "Civo", tokenWithEndpoint()],
  ["gcore", "Gcore", tokenWithEndpoint()],
  ["ionos", "IONOS Cloud", tokenWithEndpoint()],
  ["leaseweb", "Leaseweb", tokenWithEndpoint()],
  ["scaleway", "Scaleway", jsonForm([secret("token", "API token"), f("zones", "Zones (comma-separated, optional)", { placeholder: "fr-par-1, nl-ams-1" })])],
  ["equinix", "Equinix Metal", tokenWithEndpoint(f("project_id", "Project id (optional)"))],
  ["openstack", "OpenStack", jsonForm([secret("token", "Token"), endpoint(true), f("project_id", "Project id")])],
  ["rackspace", "Rackspace", jsonForm([secret("token", "Token"), endpoint(true), f("project_id", "Project id")])],
  ["upcloud", "UpCloud", jsonForm([f("username", "User name", { required: true }), secret("password", "Password"), endpoint()])],
  ["contabo", "Contabo", jsonForm([f("client_id", "Client id", { required: true }), secret("client_secret", "Client secret"),
    f("username", "User name", { required: true }), secret("password", "Password"), endpoint()])],
  ["ovh", "OVHcloud", jsonForm([secret("application_key", "Application key"), secret("application_secret", "Application secret"),
    secret("consumer_key", "Consumer key"), f("project_id", "Project id", { required: true }),
    f("endpoint", "API region (eu, ca or us)", { placeholder: "eu" })])],
  ["exoscale", "Exoscale", jsonForm([f("api_key", "API key", { required: true }), secret("secret_key", "API secret"), endpoint()])],
  ["ibm", "IBM Cloud", jsonForm([secret("api_key", "API key"), f("cos_endpoint", "Object storage endpoint (optional)"),
    f("cos_service_instance_id", "Object storage instance id (optional)")], { member: "region", fallback: "us-south" })],
  ["oracle", "Oracle Cloud", jsonForm([f("tenancy_id", "Tenancy OCID", { required: true }), f("user_id", "User OCID", { required: true }),
    f("fingerprint", "Key fingerprint", { required: true }), secret("private_key", "Private key (PEM)", { multiline: true })],
  { member: "region", fallback: "us-ashburn-1" })],
  ["alibaba", "Alibaba Cloud", jsonForm([f("access_key_id", "Access key id", { required: true }), secret("access_key_secret", "Access key secret")],
    { member: "region_id", fallback: "cn-hangzhou" })],
  ["tencent", "Tencent Cloud", jsonForm([f("secret_id", "Secret id", { required: true }), secret("secret_key", "Secret key")],
    { member: "region", fallback: "ap-guangzhou" })],
  ["huawei", "Huawei Cloud", keyPair("cn-north-4", [f("project_id", "Project id (optional)")])],
  ["baidu", "Baidu AI Cloud", keyPair("bj")],
  ["volcengine", "Volcengine", keyPair("cn-beijing")],
  ["tianyi", "Tianyi Cloud", keyPair("cn-east-1")],
  ["s3compatible", "Generic S3-Compatible", s3Store("us-east-1", true)],
  ["minio", "MinIO (S3-Compatible)", s3Store("us-east-1", false)],
  ["ceph", "Ceph RGW (S3-Compatible)", s3Store("us-east-1", false)],
  ["storj", "Storj DCS", s3Store("us-east-1", false)],
  ["backblaze", "Backblaze B2", s3Store("us-west-004", false)],
  ["wasabi", "Wasabi", s3Store("us-east-1", false)],
  ["idrive", "IDrive e2", s3Store("us-east-1", false)],
  ["cloudian", "Cloudian HyperStore (S3)", s3Store("us-east-1", false)],
  ["lyve", "Seagate Lyve Cloud", s3Store("us-west-1", false)],
  ["dreamhost", "DreamHost DreamObjects", s3Store("us-east-1", false)],
  ["flashblade", "Pure Storage FlashBlade (S3)", s3Store("us-east-1", true)],
  ["storagegrid", "NetApp StorageGRID (S3)", s3Store("us-east-1", true)],
  ["nutanix", "Nutanix Objects (S3)", s3Store("us-east-1", true)],
  ["greenlake", "HPE GreenLake (S3)", s3Store("us-east-1", true)],
  ["dell", "Dell EMC ECS (S3)", s3Store("us-east-1", true)],
  ["scality", "Scality (S3)", s3Store("us-east-1", true)],
  ["qumulo", "Qumulo (S3)", s3Store("us-east-1", true)],
  ["hcp", "Hitachi HCP (S3)", s3Store("us-east-1", true)],
];

export const PROVIDER_FORMS = TABLE.map(([key, label, form]) => ({ key, label, ...form }));

export function providerForm(key) {
  return PROVIDER_FORMS.find((p) => p.key === key) ?? null;
}

export function providerLabel(key) {
  if (key === "aws") return "AWS";
  return providerForm(key)?.label ?? String(key ?? "");
}

// The empty values of a form: one entry per field, and the region.
export function blankValues(form) {
  const values = { region: "" };
  for (const field of form.fields) values[field.name] = "";
  return values;
}

function parseObject(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

// A listed account's credentials as form values. A member the list shows
// masked (or unreadable) is not shown: its field starts empty and is named in
// `kept`, meaning "keep the stored value" while it stays empty.
export function valuesFromListed(form, listed) {
  const values = blankValues(form);
  const kept = new Set();
  const text = typeof listed === "string" ? listed : "";
  if (text === UNREADABLE) return { values, kept };
  if (form.kind !== "json") {
    if (text !== "") kept.add(form.fields[0].name);
    return { values, kept };
  }
  const doc = parseObject(text) ?? {};
  for (const field of form.fields) {
    const v = doc[field.name];
    if (typeof v !== "string") continue;
    if (isMasked(v) || v === UNREADABLE) kept.add(field.name);
    else values[field.name] = v;
  }
  if (form.region && typeof doc[form.region.member] === "string") values.region = doc[form.region.member];
  return { values, kept };
}

// The credentials text of a form. An empty field named in `kept` sends the
// listed masked value back, which the program replaces by the stored secret;
// nothing typed is ever replaced. Answers { credentials } or { error }.
export function buildCredentials(form, values, kept = new Set(), listed = "") {
  const missing = [];
  const value = (field) => String(values[field.name] ?? "");
  const keeps = (field) => kept.has(field.name) && value(field).trim() === "";
  for (const field of form.fields)
    if (field.required && value(field).trim() === "" && !keeps(field)) missing.push(field.label);
  if (missing.length) return { error: `Enter ${missing.join(", ")}.` };
  if (form.kind !== "json") {
    const field = form.fields[0];
    if (keeps(field)) return { credentials: listed };
    const text = value(field).trim();
    if (form.kind === "document" && !parseObject(text)) return { error: `${field.label} must be a JSON object.` };
    return { credentials: text };
  }
  const listedDoc = parseObject(listed) ?? {};
  const doc = {};
  for (const field of form.fields) {
    if (keeps(field)) { doc[field.name] = listedDoc[field.name]; continue; }
    const text = value(field).trim();
    if (text !== "") doc[field.name] = text;
  }
  if (form.region) {
    const region = String(values.region ?? "").trim();
    if (region !== "") doc[form.region.member] = region;
  }
  return { credentials: JSON.stringify(doc) };
}

// True when the credentials hold a kept (masked) secret: a connection test
// cannot use them, since only the stored account holds the secret.
export function keepsStoredSecret(form, values, kept) {
  return form.fields.some((field) => kept.has(field.name) && String(values[field.name] ?? "").trim() === "");
}

// Scan sensitivity as an account's own thresholds.
export const SENSITIVITIES = {
  standard: { cpu_percent: 2, network_mb: 5, lookback_days: 7 },
  conservative: { cpu_percent: 1, network_mb: 5, lookback_days: 14 },
  aggressive: { cpu_percent: 10, network_mb: 5, lookback_days: 3 },
};

// The policy text of a sensitivity; "" (the provider and global settings) gives null.
export function sensitivityPolicy(level) {
  return Object.hasOwn(SENSITIVITIES, level) ? JSON.stringify(SENSITIVITIES[level]) : null;
}

// A stored policy read back as a sensitivity: a CPU threshold of 5 or more is
// aggressive, below 2 conservative; no readable policy gives "".
export function sensitivityOf(policy) {
  const doc = typeof policy === "string" ? parseObject(policy) : null;
  const cpu = doc?.cpu_percent;
  if (typeof cpu !== "number" || !Number.isFinite(cpu)) return "";
  if (cpu >= 5) return "aggressive";
  if (cpu < 2) return "conservative";
  return "standard";
}

// The credential-check time limit as typed: blank is none; otherwise a whole
// number of seconds from 1 up.
export function parseTimeout(text) {
  const t = String(text ?? "").trim();
  if (t === "") return { value: null };
  if (!/^\d+$/.test(t) || Number(t) < 1 || !Number.isSafeInteger(Number(t)))
    return { error: "The timeout must be a whole number of seconds." };
  return { value: Number(t) };
}

// The command that imports a candidate found on this machine: AWS ones become
// local AWS profiles (by reference when they carry no key), the others stored
// accounts. The masked credentials go back as listed; the program swaps them
// for what it found.
export function importCommand(candidate) {
  const region = candidate.region ?? null;
  if (candidate.provider === "aws") {
    const doc = parseObject(candidate.credentials) ?? {};
    if (typeof doc.key === "string" && typeof doc.secret === "string")
      return ["save_aws_profile", { name: candidate.name, key: doc.key, secret: doc.secret, region }];
    return ["save_aws_profile_reference", { name: candidate.name, region }];
  }
  return ["save_cloud_profile", { provider: candidate.provider, name: candidate.name, credentials: candidate.credentials,
    timeout: null, policy: null, proxyProfileId: null }];
}

// Counts and monthly cost of findings grouped by one member, largest cost first.
export function groupFindings(findings, member) {
  const groups = new Map();
  for (const f of findings) {
    const key = f[member] || "—";
    const g = groups.get(key) ?? { key, count: 0, cost: 0 };
    g.count += 1;
    g.cost += Number.isFinite(f.estimated_monthly_cost) ? f.estimated_monthly_cost : 0;
    groups.set(key, g);
  }
  return [...groups.values()].sort((a, b) => b.cost - a.cost || b.count - a.count || String(a.key).localeCompare(String(b.key)));
}

// A stored scan as shown: its findings and metadata decoded; a text that does
// not read gives no findings or no metadata and says so in `problems`.
export function readScan(entry) {
  const problems = [];
  let findings = [];
  try {
    const parsed = JSON.parse(entry.results_json ?? "[]");
    if (Array.isArray(parsed)) findings = parsed;
    else problems.push("The stored findings are not a list.");
  } catch {
    problems.push("The stored findings cannot be read.");
  }
  let meta = null;
  if (typeof entry.scan_meta === "string") {
    meta = parseObject(entry.scan_meta);
    if (!meta) problems.push("The stored scan details cannot be read.");
  }
  const accounts = Array.isArray(meta?.scanned_accounts) ? meta.scanned_accounts.map(String) : [];
  const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const checks = meta ? {
    attempted: num(meta.scan_checks_attempted), succeeded: num(meta.scan_checks_succeeded), failed: num(meta.scan_checks_failed),
  } : null;
  return { findings, meta, accounts, checks, durationMs: num(meta?.duration_ms), problems };
}

// A scan against the one before it: the change of waste and count, and the
// finding ids that are new and that are gone.
export function compareScans(newer, older) {
  const ids = (findings) => new Set(findings.map((x) => `${x.provider}\u0000${x.id}`));
  const a = ids(newer.findings);
  const b = ids(older.findings);
  return {
    wasteDelta: (newer.total_waste ?? 0) - (older.total_waste ?? 0),
    countDelta: (newer.resource_count ?? 0) - (older.resource_count ?? 0),
    added: newer.findings.filter((x) => !b.has(`${x.provider}\u0000${x.id}`)),
    gone: older.findings.filter((x) => !a.has(`${x.provider}\u0000${x.id}`)),
  };
}

export const blankToNull = (text) => (text.trim() === "" ? null : text.trim());

// The run_scan arguments of the form. "all" scans every stored account and the
// chosen AWS profile, if any; "chosen" exactly the ticked keys.
export function scanArgs(form, demo) {
  const all = form.mode === "all";
  return {
    awsProfile: !demo && all && form.awsProfile ? form.awsProfile : null,
    awsRegion: demo ? null : blankToNull(form.awsRegion),
    selectedAccounts: demo || all ? null : form.picked,
    demoMode: demo,
    includeKubernetes: form.kube,
    kubeconfigPath: form.kube ? blankToNull(form.kubeconfigPath) : null,
    kubeContext: form.kube ? blankToNull(form.kubeContext) : null,
    includeAiRuntime: form.ai,
  };
}

// An account key as a person reads it.
export function accountKeyLabel(key, accounts = []) {
  if (key.startsWith("aws_local:")) return `AWS profile ${key.slice("aws_local:".length)}`;
  if (key === "kubernetes:local") return "Kubernetes";
  if (key === "ai-runtime:local") return "AI devices (GPU)";
  const a = accounts.find((x) => x.id === key);
  return a ? `${a.name} (${providerLabel(a.provider)})` : key;
}
