import { test } from "node:test";
import assert from "node:assert/strict";
import {
  PROVIDER_FORMS, accountKeyLabel, blankValues, buildCredentials, compareScans, groupFindings, importCommand,
  keepsStoredSecret, parseTimeout, providerForm, providerLabel, readScan, scanArgs, sensitivityOf, sensitivityPolicy, valuesFromListed,
} from "../src/provider_forms.js";

test("every provider has one form; S3-compatible stores share theirs", () => {
  const keys = PROVIDER_FORMS.map((p) => p.key);
  assert.equal(new Set(keys).size, keys.length);
  assert.ok(!keys.includes("aws"), "AWS accounts are local profiles");
  const shape = (key) => JSON.stringify(providerForm(key).fields.map((f) => [f.name, f.secret]));
  for (const store of ["minio", "wasabi", "hcp", "s3compatible"]) assert.equal(shape(store), shape("ceph"), store);
  for (const form of PROVIDER_FORMS) assert.ok(form.fields.some((f) => f.secret), `${form.key} has a secret field`);
  assert.equal(providerLabel("digitalocean"), "DigitalOcean");
  assert.equal(providerLabel("Alibaba"), "Alibaba");
});

test("credentials are built from the fields: a bare token, a JSON object, a key document", () => {
  const cases = [
    ["hetzner", { token: "  tok-123  " }, "tok-123"],
    ["minio", { access_key: "AK", secret_key: "SK", endpoint: " http://127.0.0.1:9000 ", region: "eu-1" },
      '{"access_key":"AK","secret_key":"SK","endpoint":"http://127.0.0.1:9000","region":"eu-1"}'],
    ["alibaba", { access_key_id: "id", access_key_secret: "s", region: "" }, '{"access_key_id":"id","access_key_secret":"s"}'],
    ["alibaba", { access_key_id: "id", access_key_secret: "s", region: "cn-shanghai" },
      '{"access_key_id":"id","access_key_secret":"s","region_id":"cn-shanghai"}'],
    ["gcp", { key: ' {"project_id":"p"} ' }, '{"project_id":"p"}'],
  ];
  for (const [key, values, credentials] of cases) {
    const form = providerForm(key);
    assert.deepEqual(buildCredentials(form, { ...blankValues(form), ...values }), { credentials }, key);
  }
  assert.deepEqual(buildCredentials(providerForm("azure"), { subscription_id: "s", tenant_id: "", client_id: "c", client_secret: "" }),
    { error: "Enter Tenant id, Client secret." });
  assert.deepEqual(buildCredentials(providerForm("gcp"), { key: "not json" }), { error: "Service account key (JSON) must be a JSON object." });
});

test("a listed account edits without its masked secrets: empty kept fields send the listed mask back", () => {
  const form = providerForm("minio");
  const listed = '{"access_key":"***","endpoint":"https://s3.lab","region":"us-west-2","secret_key":"lab***80"}';
  const { values, kept } = valuesFromListed(form, listed);
  assert.deepEqual(values, { region: "us-west-2", access_key: "", secret_key: "", endpoint: "https://s3.lab" });
  assert.deepEqual([...kept].sort(), ["access_key", "secret_key"]);
  assert.ok(keepsStoredSecret(form, values, kept));
  // Untouched: the masks go back for the program to swap; a typed secret replaces one.
  const untouched = JSON.parse(buildCredentials(form, values, kept, listed).credentials);
  assert.deepEqual(untouched, { access_key: "***", secret_key: "lab***80", endpoint: "https://s3.lab", region: "us-west-2" });
  const retyped = JSON.parse(buildCredentials(form, { ...values, secret_key: "new-secret" }, kept, listed).credentials);
  assert.equal(retyped.secret_key, "new-secret");
  assert.equal(retyped.access_key, "***");
  assert.ok(!keepsStoredSecret(form, { ...values, secret_key: "x", access_key: "y" }, kept));

  const token = providerForm("hetzner");
  const t = valuesFromListed(token, "hz-***4f");
  assert.deepEqual([...t.kept], ["token"]);
  assert.deepEqual(buildCredentials(token, t.values, t.kept, "hz-***4f"), { credentials: "hz-***4f" });
  // Unreadable credentials keep nothing: every field must be entered again.
  const lost = valuesFromListed(form, "(unreadable)");
  assert.equal(lost.kept.size, 0);
  assert.match(buildCredentials(form, lost.values, lost.kept, "(unreadable)").error, /^Enter Access key, Secret key/);
});

test("scan sensitivity round-trips through the account policy", () => {
  for (const level of ["conservative", "standard", "aggressive"]) assert.equal(sensitivityOf(sensitivityPolicy(level)), level);
  assert.equal(sensitivityPolicy(""), null);
  const cases = [['{"cpu_percent":5}', "aggressive"], ['{"cpu_percent":1.9}', "conservative"], ['{"cpu_percent":3}', "standard"],
    ["{}", ""], ["not json", ""], [null, ""]];
  for (const [policy, level] of cases) assert.equal(sensitivityOf(policy), level, String(policy));
});

test("the timeout is blank or a whole number of seconds", () => {
  assert.deepEqual(parseTimeout(" "), { value: null });
  assert.deepEqual(parseTimeout(" 30 "), { value: 30 });
  for (const bad of ["0", "-5", "1.5", "1e3", "ten", "99999999999999999999"]) assert.ok(parseTimeout(bad).error, bad);
});

test("import candidates become AWS profiles or stored accounts with their credentials as listed", () => {
  assert.deepEqual(importCommand({ provider: "aws", name: "env", region: "eu-west-1",
    credentials: '{"auth_type":"access_key","key":"AKIA1","region":"eu-west-1","secret":"wJa***EY"}' }),
  ["save_aws_profile", { name: "env", key: "AKIA1", secret: "wJa***EY", region: "eu-west-1" }]);
  assert.deepEqual(importCommand({ provider: "aws", name: "sso-dev", region: null, credentials: '{"auth_type":"sso","profile":"sso-dev"}' }),
    ["save_aws_profile_reference", { name: "sso-dev", region: null }]);
  assert.deepEqual(importCommand({ provider: "digitalocean", name: "do-env", region: null, credentials: "dop***ab" }),
    ["save_cloud_profile", { provider: "digitalocean", name: "do-env", credentials: "dop***ab", timeout: null, policy: null, proxyProfileId: null }]);
});

test("stored scans are read, compared and grouped", () => {
  const a = { provider: "aws", id: "vol-1", resource_type: "EBS Volume", estimated_monthly_cost: 4 };
  const b = { provider: "aws", id: "ip-1", resource_type: "EIP", estimated_monthly_cost: 3.6 };
  const c = { provider: "gcp", id: "vol-1", resource_type: "Disk", estimated_monthly_cost: 10 };
  const newer = { total_waste: 14, resource_count: 2, results_json: JSON.stringify([a, c]),
    scan_meta: JSON.stringify({ scanned_accounts: ["aws_local:dev", "id-1"], scan_checks_attempted: 9, scan_checks_succeeded: 8, scan_checks_failed: 1 }) };
  const older = { total_waste: 7.6, resource_count: 2, results_json: JSON.stringify([a, b]), scan_meta: null };
  const n = readScan(newer);
  assert.deepEqual(n.checks, { attempted: 9, succeeded: 8, failed: 1 });
  assert.deepEqual(n.accounts.map((k) => accountKeyLabel(k, [{ id: "id-1", name: "prod", provider: "azure" }])), ["AWS profile dev", "prod (Azure)"]);
  const o = readScan(older);
  assert.equal(o.meta, null);
  assert.deepEqual(o.problems, []);
  const change = compareScans({ ...newer, findings: n.findings }, { ...older, findings: o.findings });
  assert.ok(Math.abs(change.wasteDelta - 6.4) < 1e-9);
  assert.equal(change.countDelta, 0);
  assert.deepEqual([change.added.map((x) => x.provider), change.gone.map((x) => x.id)], [["gcp"], ["ip-1"]]);
  assert.deepEqual(readScan({ results_json: "{", scan_meta: "[" }).problems,
    ["The stored findings cannot be read.", "The stored scan details cannot be read."]);
  assert.deepEqual(groupFindings([a, b, c, { ...b, id: "ip-2", estimated_monthly_cost: Number.NaN }], "provider"),
    [{ key: "gcp", count: 1, cost: 10 }, { key: "aws", count: 3, cost: 7.6 }]);
});

test("the scan form becomes run_scan's arguments", () => {
  const form = { mode: "all", picked: ["x"], awsProfile: "", awsRegion: " ", kube: false, kubeconfigPath: "/k", kubeContext: " c ", ai: true };
  assert.deepEqual(scanArgs(form, false), { awsProfile: null, awsRegion: null, selectedAccounts: null, demoMode: false,
    includeKubernetes: false, kubeconfigPath: null, kubeContext: null, includeAiRuntime: true });
  assert.deepEqual(scanArgs({ ...form, awsProfile: "dev", awsRegion: " eu-west-1 " }, false).awsProfile, "dev");
  const chosen = scanArgs({ ...form, mode: "chosen", picked: ["aws_local:dev", "id-1"], kube: true }, false);
  assert.deepEqual([chosen.selectedAccounts, chosen.kubeconfigPath, chosen.kubeContext], [["aws_local:dev", "id-1"], "/k", "c"]);
  assert.equal(scanArgs({ ...form, mode: "chosen", kube: true, kubeconfigPath: " ", kubeContext: "" }, false).kubeconfigPath, null);
  const demo = scanArgs({ ...form, mode: "chosen", awsProfile: "dev", awsRegion: "eu-west-1" }, true);
  assert.deepEqual([demo.selectedAccounts, demo.awsProfile, demo.awsRegion, demo.demoMode], [null, null, null, true]);
});
