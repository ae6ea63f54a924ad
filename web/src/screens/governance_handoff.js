// Composition of a handoff pack from enriched findings: the summary text, the
// findings CSV, the manifest and the payload of the create command. Pure: the
// time, the currency and the lifecycle records are passed in.
import { CURRENCIES, currencyOf } from "../format.js";

export const SCHEMA_NAME = "ovt_handoff_manifest";
export const SCHEMA_VERSION = "1.1.0";
export const AUDIENCES = [["exec", "Audience: Exec"], ["owner", "Audience: Owner"], ["audit", "Audience: Audit"]];

const PRIORITY_RANK = { urgent: 4, high: 3, medium: 2, low: 1 };
const CONFIDENCE_RANK = { high: 3, medium: 2, low: 1 };
const rank = (table, v) => table[String(v ?? "").toLowerCase()] ?? 0;

// Sensitive fields: always for "audit", never for "exec", the toggle for "owner".
export function sensitiveIncluded(audience, toggle) {
  if (audience === "audit") return true;
  if (audience === "exec") return false;
  return Boolean(toggle);
}

// A text with only its last `keep` characters shown.
export function maskKeep(value, keep) {
  const text = String(value ?? "");
  if (text === "") return "";
  const chars = [...text];
  if (chars.length <= keep) return "*".repeat(chars.length);
  return "*".repeat(Math.max(3, chars.length - keep)) + chars.slice(-keep).join("");
}

const PROFILES = [
  [0.9, [/\bgpu\b/, /machine learning/, /\b\w*(ml|ai)\b/]],
  [0.68, [/\b(rds|sql)\b/, /database|postgres|mysql|redis|cache|warehouse/]],
  [0.54, [/\bvm\b/, /instance|compute|container|cluster|node|kubernetes|pod|server/]],
  [0.22, [/volume|disk|storage|snapshot|bucket|blob|filesystem|file system/, /\bs3\b/]],
  [0.3, [/\bip\b/, /nat|gateway|balancer|network|egress|bandwidth/]],
  [0.26, [/lambda|function|serverless|app service/]],
];
const ACTION_FACTOR = { DELETE: 1.0, RIGHTSIZE: 0.65, ARCHIVE: 0.55, STOP: 0.8, PAUSE: 0.8 };

// Monthly kg CO2e of one finding: cost x profile factor x action multiplier.
export function findingCo2e(f) {
  const cost = Number(f.estimated_monthly_cost);
  if (!Number.isFinite(cost) || cost <= 0) return 0;
  const text = [f.provider, f.resource_type, f.details].map((t) => String(t ?? "")).join(" ").toLowerCase();
  const profile = PROFILES.find(([, words]) => words.some((w) => w.test(text)));
  const action = ACTION_FACTOR[String(f.action_type ?? "").trim().toUpperCase()] ?? 0.7;
  return cost * (profile ? profile[0] : 0.4) * action;
}

// Priority, confidence and cost descending, then id ascending.
export function handoffOrder(a, b) {
  return rank(PRIORITY_RANK, b.review_priority) - rank(PRIORITY_RANK, a.review_priority)
    || rank(CONFIDENCE_RANK, b.confidence_level) - rank(CONFIDENCE_RANK, a.confidence_level)
    || (Number(b.estimated_monthly_cost) || 0) - (Number(a.estimated_monthly_cost) || 0)
    || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function csvCell(value) {
  const text = String(value ?? "");
  return /[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const accountKey = (f) => f.account_id || f.account_name || "unattributed";
const sorted = (values) => [...new Set(values)].sort();
const orNone = (list) => (list.length ? list.join(", ") : "(none)");
const two = (n) => Number((Number.isFinite(n) ? n : 0).toFixed(2));

export const CSV_HEADER = "Resource ID,Provider,Account,Region,Type,Action,Review Priority,Confidence,Monthly Cost,"
  + "Estimated CO2e Monthly (kg),Owner ID,Lifecycle Status,Owner Assigned,Overdue,Reopened,Detection Reason,"
  + "Evidence Summary,Action Caution,Estimation Rationale,Details";

// Builds the pack. `findings`: the scope (selected findings in load order, or
// the filtered ones); `lifecycle`: resource id -> lifecycle record; `filters`:
// { provider, search, account, resourceType, deleteOnly }; `now`: a Date.
export function buildHandoffPack({ findings, lifecycle, scopeType, selectedCount, filteredCount, audience,
  includeSensitive, filters, now, currency }) {
  const scope = scopeType === "selected" ? findings : [...findings].sort(handoffOrder);
  const stamp = now.toISOString();
  const date = stamp.slice(0, 10);
  const files = {
    summary_txt: `handoff_${scopeType}_${date}.txt`,
    findings_csv: `handoff_${scopeType}_${date}.csv`,
    manifest_json: `handoff_${scopeType}_${date}.json`,
  };
  const mask = (text, keep) => (includeSensitive ? String(text ?? "") : maskKeep(text, keep));
  const record = (f) => lifecycle.get(f.id) ?? null;
  const savings = scope.reduce((s, f) => s + (Number(f.estimated_monthly_cost) || 0), 0);
  const co2e = scope.reduce((s, f) => s + findingCo2e(f), 0);
  const providers = sorted(scope.map((f) => f.provider));
  const accounts = sorted(scope.map(accountKey));
  const owners = sorted(scope.map((f) => record(f)?.owner_id).filter((o) => typeof o === "string" && o.trim() !== ""));
  const lifecycleCounts = new Map();
  for (const f of scope) {
    const status = record(f)?.status ?? "detected";
    lifecycleCounts.set(status, (lifecycleCounts.get(status) ?? 0) + 1);
  }
  const priorities = { urgent: 0, high: 0, medium: 0, low: 0 };
  for (const f of scope) {
    const p = String(f.review_priority ?? "").toLowerCase();
    priorities[Object.hasOwn(priorities, p) ? p : "low"] += 1;
  }
  const code = currencyOf(currency);
  const money = `${CURRENCIES[code].symbol}${(savings * CURRENCIES[code].rate).toFixed(2)}`;
  const blankNone = (v) => (v && String(v).trim() !== "" ? v : "(none)");
  const summary = [
    "Orvanta Hub Handoff Pack",
    `Schema: ${SCHEMA_NAME} ${SCHEMA_VERSION}`,
    `Generated: ${stamp}`,
    `Scope Type: ${scopeType}`,
    `Findings: ${scope.length}`,
    `Estimated Savings: ${money}/month`,
    `Estimated CO2e: ${co2e.toFixed(1)} kg CO2e/month`,
    "",
    "Applied Filters:",
    `- Provider filter: ${filters.provider || "All"}`,
    `- Search query: ${blankNone(filters.search)}`,
    `- Delete-only: ${filters.deleteOnly ? "true" : "false"}`,
    `- Account filter: ${blankNone(filters.account)}`,
    `- Resource type filter: ${blankNone(filters.resourceType)}`,
    "",
    "Scope Breakdown:",
    `- Providers: ${orNone(providers)}`,
    `- Accounts: ${orNone(accounts)}`,
    `- Owners: ${owners.length ? owners.join(", ") : "(unassigned)"}`,
    `- Lifecycle: ${orNone([...lifecycleCounts].map(([s, n]) => `${s}=${n}`))}`,
    `- Priority: urgent=${priorities.urgent}, high=${priorities.high}, medium=${priorities.medium}, low=${priorities.low}`,
    `- Audience: ${audience}`,
    `- Sensitive fields: ${includeSensitive ? "included" : "masked"}`,
    "",
    "Artifacts:",
    `- ${files.findings_csv}`,
    `- ${files.manifest_json}`,
  ].join("\n");
  const rows = scope.map((f) => {
    const r = record(f);
    return [
      mask(f.id, 6), f.provider, mask(f.account_name || f.account_id || "Unattributed", 4), f.region, f.resource_type,
      f.action_type, f.review_priority, f.confidence_level, (Number(f.estimated_monthly_cost) || 0).toFixed(2),
      findingCo2e(f).toFixed(2), r?.owner_id, r?.status ?? "detected", f.owner_assigned === false ? "false" : "true",
      f.is_overdue ? "true" : "false", f.was_reopened ? "true" : "false", f.detection_reason, f.evidence_summary,
      f.action_caution, f.estimation_rationale, mask(f.details, 10),
    ].map(csvCell).join(",");
  });
  const csv = `\uFEFF${[CSV_HEADER, ...rows].join("\n")}`;
  const nullable = (v) => (v && String(v).trim() !== "" ? v : null);
  const manifest = {
    schema_name: SCHEMA_NAME,
    schema_version: SCHEMA_VERSION,
    generated_at: stamp,
    scope: {
      type: scopeType,
      selected_count: selectedCount,
      filtered_count: filteredCount,
      filters: {
        provider: filters.provider || "All",
        search_query: nullable(filters.search),
        account_id: nullable(filters.account),
        resource_type: nullable(filters.resourceType),
        delete_only: Boolean(filters.deleteOnly),
      },
      providers,
      accounts,
      owners,
      audience,
      include_sensitive_fields: includeSensitive,
    },
    metrics: {
      findings: scope.length,
      identified_savings_monthly: two(savings),
      estimated_co2e_kg_monthly: two(co2e),
      lifecycle_breakdown: Object.fromEntries(lifecycleCounts),
      priority_breakdown: priorities,
    },
    top_findings: [...scope].sort(handoffOrder).slice(0, 5).map((f) => ({
      id: mask(f.id, 6),
      provider: f.provider,
      account: mask(f.account_name || f.account_id || "Unattributed", 4),
      resource_type: f.resource_type,
      action_type: f.action_type,
      review_priority: f.review_priority ?? null,
      confidence_level: f.confidence_level ?? null,
      estimated_monthly_cost: two(Number(f.estimated_monthly_cost)),
      lifecycle_status: record(f)?.status ?? f.lifecycle_status ?? "detected",
      owner_assigned: Boolean(f.owner_assigned),
      is_overdue: Boolean(f.is_overdue),
      was_reopened: Boolean(f.was_reopened),
    })),
    artifacts: files,
  };
  const manifestText = JSON.stringify(manifest, null, 2);
  return {
    files: { summary: summary, csv, manifest: `${manifestText}\n` },
    payload: {
      package_id: `handoff_${scopeType}_${date}_${now.getTime()}`,
      scope_type: scopeType,
      audience,
      include_sensitive_fields: includeSensitive,
      findings_count: scope.length,
      identified_savings_monthly: two(savings),
      estimated_co2e_kg_monthly: two(co2e),
      summary_filename: files.summary_txt,
      findings_filename: files.findings_csv,
      manifest_filename: files.manifest_json,
      summary_text: summary,
      findings_csv: csv,
      manifest_json: manifestText,
    },
  };
}
