// Pure rules of the settings screen: channel forms and their config, the
// arguments of the policy, rule and audit commands, and how the answers of the
// proxy test read. Nothing here calls the program.

// The delivery methods a channel offers and the config members of each.
export const CHANNEL_METHODS = [
  { id: "slack", label: "Slack Webhook", fields: [{ key: "url", label: "Webhook address", secret: true }] },
  { id: "teams", label: "Microsoft Teams", fields: [{ key: "url", label: "Webhook address", secret: true }] },
  { id: "discord", label: "Discord Webhook", fields: [{ key: "url", label: "Webhook address", secret: true }] },
  {
    id: "telegram", label: "Telegram Bot",
    fields: [{ key: "token", label: "Bot token", secret: true }, { key: "chat_id", label: "Chat id" }],
  },
  {
    id: "whatsapp", label: "WhatsApp (Meta API)",
    fields: [{ key: "token", label: "Access token", secret: true }, { key: "phone_id", label: "Phone number id" },
      { key: "to_phone", label: "Recipient phone number" }],
  },
  { id: "email", label: "Email Report", fields: [{ key: "email_to", label: "Recipients (separated by commas)" }] },
  { id: "webhook", label: "Generic Webhook", fields: [{ key: "url", label: "Webhook address", secret: true }] },
];

// Config members the channel form edits; any other member of a stored config
// is kept as it is.
export const FORM_CONFIG_KEYS = ["url", "token", "chat_id", "phone_id", "to_phone", "email_to"];

export const DIRECT = "__direct__";

export function methodOf(id) {
  const key = String(id ?? "").trim().toLowerCase();
  return CHANNEL_METHODS.find((m) => m.id === (key === "custom" ? "webhook" : key)) ?? null;
}

export const methodLabel = (id) => methodOf(id)?.label ?? String(id ?? "");

function parseObject(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

// The form's values of a stored config: the text members the form edits.
export function configFields(configText) {
  const config = parseObject(configText) ?? {};
  const fields = {};
  for (const key of FORM_CONFIG_KEYS) fields[key] = typeof config[key] === "string" ? config[key] : "";
  return fields;
}

// The config text to send: the stored members the form does not edit, then
// the members of the chosen method that are not blank.
export function buildConfig(method, fields, storedText = "") {
  const config = { ...(parseObject(storedText) ?? {}) };
  for (const key of FORM_CONFIG_KEYS) delete config[key];
  for (const f of methodOf(method)?.fields ?? []) {
    const v = String(fields[f.key] ?? "").trim();
    if (v !== "") config[f.key] = v;
  }
  return JSON.stringify(config);
}

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const WHOLE = /^[+-]?\d+$/;

// A decimal number typed by the operator, with "." as the separator whatever
// the locale; blank gives null, anything else that is not a number NaN.
export function parseDecimal(text) {
  const t = String(text ?? "").trim();
  if (t === "") return null;
  return DECIMAL.test(t) ? Number(t) : Number.NaN;
}

export function parseWhole(text) {
  const t = String(text ?? "").trim();
  if (t === "") return null;
  return WHOLE.test(t) && Number.isSafeInteger(Number(t)) ? Number(t) : Number.NaN;
}

// A version-4 UUID in lower-case hyphenated form from 16 random bytes.
export function uuidV4(bytes) {
  const b = Array.from(bytes).slice(0, 16);
  if (b.length !== 16) throw new Error("16 random bytes are needed");
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = b.map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newId() {
  return uuidV4(globalThis.crypto.getRandomValues(new Uint8Array(16)));
}

export const blankChannel = () => ({
  id: null, name: "", method: "slack", fields: configFields("{}"), storedConfig: "{}", is_active: true,
  proxy: "", trigger_mode: "scan_complete", min_savings: "", min_findings: "",
});

// The editor's form of a listed channel; the proxy choice "" is the global setting.
export function channelForm(c) {
  return {
    id: c.id, name: c.name ?? "", method: methodOf(c.method)?.id ?? c.method, fields: configFields(c.config),
    storedConfig: c.config ?? "{}", is_active: c.is_active !== false, proxy: c.proxy_profile_id ?? "",
    trigger_mode: c.trigger_mode === "waste_only" ? "waste_only" : "scan_complete",
    min_savings: c.min_savings === null || c.min_savings === undefined ? "" : String(c.min_savings),
    min_findings: c.min_findings === null || c.min_findings === undefined ? "" : String(c.min_findings),
  };
}

// The `channel` argument of the save and test commands, or the sentence that
// tells what to correct. `id` is the id to use for a new channel.
export function channelArg(form, id) {
  const minSavings = parseDecimal(form.min_savings);
  if (Number.isNaN(minSavings)) return { error: "The minimum savings must be a number such as 25 or 12.5." };
  const minFindings = parseWhole(form.min_findings);
  if (Number.isNaN(minFindings)) return { error: "The minimum number of findings must be a whole number." };
  return {
    channel: {
      id: form.id ?? id,
      name: form.name,
      method: form.method,
      config: buildConfig(form.method, form.fields, form.storedConfig),
      is_active: form.is_active,
      proxy_profile_id: form.proxy === "" ? null : form.proxy,
      trigger_mode: form.trigger_mode,
      min_savings: minSavings,
      min_findings: minFindings,
    },
  };
}

// The proxy a channel or account is routed through, in words.
export function proxyChoiceLabel(choice, profiles) {
  if (choice === null || choice === undefined || choice === "") return "global proxy setting";
  if (choice === DIRECT) return "direct";
  const p = profiles.find((x) => x.id === choice);
  return p ? `proxy ${p.name}` : "global proxy setting (profile removed)";
}

// `money` shows an amount in US dollars.
export function triggerLabel(c, money = (v) => `$${v}`) {
  const parts = [c.trigger_mode === "waste_only" ? "only when waste is found" : "after every scan"];
  if (typeof c.min_savings === "number") parts.push(`at least ${money(c.min_savings)} per month`);
  if (typeof c.min_findings === "number") parts.push(`at least ${c.min_findings} findings`);
  return parts.join(", ");
}

// Drops a deleted channel from the per-account channel choices; null when
// nothing changes (or the setting does not read).
export function withoutChannel(assignmentsText, id) {
  const map = parseObject(assignmentsText);
  if (!map) return null;
  let changed = false;
  const out = {};
  for (const [account, choice] of Object.entries(map)) {
    if (Array.isArray(choice) && choice.includes(id)) {
      changed = true;
      const rest = choice.filter((x) => x !== id);
      if (rest.length) out[account] = rest;
    } else if (choice === id) {
      changed = true;
    } else {
      out[account] = choice;
    }
  }
  return changed ? JSON.stringify(out) : null;
}

// Drops the accounts routed through a deleted proxy profile; null when
// nothing changes.
export function withoutProxy(assignmentsText, id) {
  const map = parseObject(assignmentsText);
  if (!map) return null;
  const kept = Object.entries(map).filter(([, choice]) => choice !== id);
  return kept.length === Object.keys(map).length ? null : JSON.stringify(Object.fromEntries(kept));
}

// The answer of the proxy test, pass or failure, as a headline and labelled
// parts; a text of another shape is its own headline.
export function readProxyTest(text) {
  const t = String(text ?? "");
  const pass = /^Proxy test passed\. mode=(\S*) endpoint=(\S*) target=(\S*) status=(\d+) latency=(\d+) ms$/.exec(t);
  if (pass) {
    return {
      ok: true, headline: "Proxy test passed.",
      parts: [["Mode", pass[1]], ["Proxy", pass[2]], ["Target", pass[3]], ["HTTP status", pass[4]], ["Latency", `${pass[5]} ms`]],
    };
  }
  const failed = /^(.*) connection failed\. Stage: (.*?) \| Reason: (.*?) \| Proxy: (.*?) \/ (.*?) \| ([\s\S]*)$/.exec(t);
  if (failed) {
    return {
      ok: false, headline: `${failed[1]} connection failed.`,
      parts: [["Stage", failed[2]], ["Reason", failed[3]], ["Mode", failed[4]], ["Proxy", failed[5]], ["Detail", failed[6]]],
    };
  }
  return { ok: false, headline: t, parts: [] };
}

// The five words a boolean setting reads as true.
export function parseBoolSetting(text) {
  return ["1", "true", "yes", "on", "enabled"].includes(String(text ?? "").trim().toLowerCase());
}

// The TLS switch when none is stored: off for the loopback hosts only.
export function defaultTlsEnabled(host) {
  const h = String(host ?? "").trim().toLowerCase();
  return !["127.0.0.1", "localhost", "::1"].includes(h);
}

export function tlsEnabled(stored, host) {
  return String(stored ?? "").trim() === "" ? defaultTlsEnabled(host) : parseBoolSetting(stored);
}

// A rule's parameters as fields: each member of the JSON object with its
// kind; null when the text is not a JSON object (it is then edited as text).
export function ruleParamFields(paramsText) {
  const params = parseObject(paramsText);
  if (!params) return null;
  return Object.entries(params).map(([key, v]) => ({
    key,
    kind: typeof v === "number" ? "number" : typeof v === "boolean" ? "boolean" : typeof v === "string" ? "text" : "json",
    value: typeof v === "string" ? v : JSON.stringify(v),
  }));
}

// The parameter text of edited fields, or the sentence naming the field that
// does not read.
export function ruleParamsText(fields) {
  const out = {};
  for (const f of fields) {
    if (f.kind === "number") {
      const n = parseDecimal(f.value);
      if (n === null || Number.isNaN(n)) return { error: `${f.key} must be a number.` };
      out[f.key] = n;
    } else if (f.kind === "boolean") {
      out[f.key] = f.value === "true";
    } else if (f.kind === "json") {
      try { out[f.key] = JSON.parse(f.value); } catch { return { error: `${f.key} must be JSON.` }; }
    } else {
      out[f.key] = f.value;
    }
  }
  return { text: JSON.stringify(out) };
}

// The account key the scan and the rule commands use for an account.
export const localAwsKey = (profile) => `aws_local:${profile}`;

export const POLICY_METRICS = [["cpu", "CPU"], ["network_in", "Network in"], ["connections", "Connections"], ["status", "Status"]];
export const POLICY_OPERATORS = [">", "<", "=", ">=", "<="];
export const POLICY_TARGETS = ["all", "ec2", "disk", "rds", "eip"];

export const blankCondition = () => ({ metric: "cpu", operator: "<", value: "", unit: "" });

export const blankPolicy = () => ({
  id: null, name: "", description: "", target_type: "all", conditions: [blankCondition()], logic: "AND", is_active: true, priority: "0",
});

export function policyForm(p) {
  return {
    id: p.id, name: p.name ?? "", description: p.description ?? "", target_type: p.target_type ?? "all",
    conditions: (p.conditions ?? []).map((c) => ({ metric: c.metric, operator: c.operator, value: String(c.value), unit: c.unit ?? "" })),
    logic: p.logic === "OR" ? "OR" : "AND", is_active: p.is_active !== false, priority: String(p.priority ?? 0),
  };
}

// The `policy` argument of save_policy_cmd, or the sentence that tells what
// to correct.
export function policyArg(form, id) {
  const priority = parseWhole(form.priority);
  if (priority === null || Number.isNaN(priority) || priority < -2147483648 || priority > 2147483647) {
    return { error: "The priority must be a whole number." };
  }
  if (form.conditions.length === 0) return { error: "Add at least one condition." };
  const conditions = [];
  for (const [i, c] of form.conditions.entries()) {
    const value = parseDecimal(c.value);
    if (value === null || Number.isNaN(value)) return { error: `Condition ${i + 1}: the value must be a number such as 2 or 0.5.` };
    const unit = String(c.unit ?? "").trim();
    conditions.push({ metric: c.metric, operator: c.operator, value, unit: unit === "" ? null : unit });
  }
  const description = form.description.trim();
  return {
    policy: {
      id: form.id ?? id, name: form.name.trim(), description: description === "" ? null : description,
      target_type: form.target_type.trim() === "" ? "all" : form.target_type.trim(), conditions, logic: form.logic,
      is_active: form.is_active, priority,
    },
  };
}

export const conditionText = (c) => `${c.metric} ${c.operator} ${c.value}${c.unit ? ` ${c.unit}` : ""}`;

export const AUDIT_PAGE_SIZE = 50;

// The journal's bounds for a date range typed as YYYY-MM-DD: the start of the
// first local day and the last second of the last one, in Unix seconds.
export function auditBounds(from, to) {
  const day = (text, end) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? "").trim());
    if (!m) return null;
    const d = end ? new Date(+m[1], +m[2] - 1, +m[3], 23, 59, 59) : new Date(+m[1], +m[2] - 1, +m[3], 0, 0, 0);
    return Math.floor(d.getTime() / 1000);
  };
  return { dateFrom: day(from, false), dateTo: day(to, true) };
}

// Whether the role settings may be changed here, and why not.
export function roleEditable(guard) {
  if (!guard) return { editable: false, why: "" };
  if (guard.can_manage_runtime_role) return { editable: true, why: "" };
  if (!guard.admin_users?.length) {
    return { editable: false, why: "No role admin users are set, so the role cannot be changed here." };
  }
  return { editable: false, why: `Only the role admin users can change the role; the current user is ${guard.current_user || "unknown"}.` };
}
