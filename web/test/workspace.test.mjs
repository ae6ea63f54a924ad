import { test } from "node:test";
import assert from "node:assert/strict";
import { base64Utf8, formatNumber } from "../src/format.js";
import { buildHandoffPack, csvCell, findingCo2e, handoffOrder, maskKeep, sensitiveIncluded } from "../src/screens/governance_handoff.js";

test("texts are Base64 of their UTF-8 bytes and numbers follow the locale", () => {
  assert.equal(base64Utf8(""), "");
  assert.equal(base64Utf8("Grüße €"), Buffer.from("Grüße €", "utf8").toString("base64"));
  const long = "x".repeat(100000) + "é";
  assert.equal(Buffer.from(base64Utf8(long), "base64").toString("utf8"), long);
  assert.equal(formatNumber(1234.567, 1, "en-US"), "1,234.6");
  assert.equal(formatNumber(1234.5, 2, "de-DE"), "1.234,5");
  assert.deepEqual([formatNumber(null), formatNumber(Number.NaN), formatNumber("3")], ["—", "—", "—"]);
});

test("handoff masking, CO2e profiles, order and CSV cells", () => {
  const masks = [["", 6, ""], ["abc", 6, "***"], ["abcdef", 6, "******"], ["abcdefg", 6, "***bcdefg"],
    ["vol-0abc123def456", 6, "***********def456"], ["acct", 4, "****"], ["prod-account", 4, "********ount"]];
  for (const [text, keep, shown] of masks) assert.equal(maskKeep(text, keep), shown, text);
  const co2e = [
    [{ provider: "ai-runtime", resource_type: "AI Idle GPU", details: "", estimated_monthly_cost: 100, action_type: "RIGHTSIZE" }, 100 * 0.9 * 0.65],
    [{ provider: "AWS", resource_type: "RDS Instance", details: "", estimated_monthly_cost: 100, action_type: "DELETE" }, 68],
    [{ provider: "AWS", resource_type: "EBS Volume", details: "", estimated_monthly_cost: 10, action_type: "delete" }, 2.2],
    [{ provider: "GCP", resource_type: "External IP", details: "", estimated_monthly_cost: 10, action_type: "" }, 10 * 0.3 * 0.7],
    [{ provider: "x", resource_type: "Thing", details: "ship it", estimated_monthly_cost: 10, action_type: "STOP" }, 10 * 0.4 * 0.8],
    [{ provider: "AWS", resource_type: "EBS Volume", details: "", estimated_monthly_cost: -5, action_type: "DELETE" }, 0],
    [{ provider: "AWS", resource_type: "EBS Volume", details: "", estimated_monthly_cost: null, action_type: "DELETE" }, 0],
  ];
  for (const [f, kg] of co2e) assert.ok(Math.abs(findingCo2e(f) - kg) < 1e-9, `${f.resource_type}: ${findingCo2e(f)}`);
  const rows = [
    { id: "b", review_priority: "high", confidence_level: "low", estimated_monthly_cost: 1 },
    { id: "a", review_priority: "high", confidence_level: "low", estimated_monthly_cost: 1 },
    { id: "c", review_priority: "urgent", confidence_level: "low", estimated_monthly_cost: 0 },
    { id: "d", review_priority: "high", confidence_level: "high", estimated_monthly_cost: 0 },
    { id: "e", review_priority: "high", confidence_level: "low", estimated_monthly_cost: 50 },
  ];
  assert.deepEqual(rows.sort(handoffOrder).map((r) => r.id), ["c", "d", "e", "a", "b"]);
  assert.deepEqual(["plain", 'say "hi"', "a,b", "two\nlines", null].map(csvCell), ["plain", '"say ""hi"""', '"a,b"', '"two\nlines"', ""]);
  assert.deepEqual(["exec", "audit", "owner"].map((a) => [sensitiveIncluded(a, true), sensitiveIncluded(a, false)]),
    [[false, false], [true, true], [true, false]]);
});

const FINDINGS = [
  { id: "vol-0abc123def456", provider: "AWS", region: "us-east-1", resource_type: "EBS Volume", details: "Unattached volume, 500GB",
    estimated_monthly_cost: 40, action_type: "DELETE", account_id: "123456789012", account_name: null, review_priority: "high",
    confidence_level: "high", detection_reason: "r", evidence_summary: "e", action_caution: "c", estimation_rationale: "x",
    lifecycle_status: "assigned", owner_assigned: true, is_overdue: false, was_reopened: false },
  { id: "vm-1", provider: "Azure", region: "westeurope", resource_type: "Virtual Machine", details: "",
    estimated_monthly_cost: 140.555, action_type: "RIGHTSIZE", account_id: null, account_name: null, review_priority: "medium",
    confidence_level: "low", detection_reason: "r2", evidence_summary: "e2", action_caution: "c2", estimation_rationale: "x2",
    lifecycle_status: null, owner_assigned: false, is_overdue: false, was_reopened: false },
];
const LIFECYCLE = new Map([["vol-0abc123def456", { resource_id: "vol-0abc123def456", status: "assigned", owner_id: "alice" }]]);
const NOW = new Date("2026-05-01T09:30:00.000Z");
const pack = (over = {}) => buildHandoffPack({
  findings: FINDINGS, lifecycle: LIFECYCLE, scopeType: "filtered", selectedCount: 0, filteredCount: 2, audience: "owner",
  includeSensitive: false, filters: { provider: "All", search: "", deleteOnly: false, account: "", resourceType: "" },
  now: NOW, currency: "EUR", ...over,
});

test("a handoff pack names its files and sums its scope", () => {
  const { payload, files } = pack();
  assert.equal(payload.package_id, `handoff_filtered_2026-05-01_${NOW.getTime()}`);
  assert.deepEqual([payload.summary_filename, payload.findings_filename, payload.manifest_filename],
    ["handoff_filtered_2026-05-01.txt", "handoff_filtered_2026-05-01.csv", "handoff_filtered_2026-05-01.json"]);
  assert.equal(payload.findings_count, 2);
  assert.equal(payload.identified_savings_monthly, 180.56);
  assert.equal(payload.estimated_co2e_kg_monthly, Number((40 * 0.22 + 140.555 * 0.4 * 0.65).toFixed(2)));
  assert.equal(payload.manifest_json, files.manifest.slice(0, -1));
  assert.ok(files.manifest.endsWith("}\n"));
  assert.equal(payload.summary_text, files.summary);
  assert.equal(payload.findings_csv, files.csv);
});

test("the summary text lists filters, breakdown and artifacts", () => {
  const lines = pack({ filters: { provider: "AWS", search: "vol", deleteOnly: true, account: "", resourceType: "" } }).files.summary.split("\n");
  assert.deepEqual(lines.slice(0, 7), ["Orvanta Hub Handoff Pack", "Schema: ovt_handoff_manifest 1.1.0", "Generated: 2026-05-01T09:30:00.000Z",
    "Scope Type: filtered", "Findings: 2", "Estimated Savings: €166.11/month", `Estimated CO2e: ${(40 * 0.22 + 140.555 * 0.4 * 0.65).toFixed(1)} kg CO2e/month`]);
  assert.deepEqual(lines.slice(8, 14), ["Applied Filters:", "- Provider filter: AWS", "- Search query: vol", "- Delete-only: true",
    "- Account filter: (none)", "- Resource type filter: (none)"]);
  assert.deepEqual(lines.slice(15, 23), ["Scope Breakdown:", "- Providers: AWS, Azure", "- Accounts: 123456789012, unattributed",
    "- Owners: alice", "- Lifecycle: assigned=1, detected=1", "- Priority: urgent=0, high=1, medium=1, low=0", "- Audience: owner",
    "- Sensitive fields: masked"]);
  assert.deepEqual(lines.slice(-3), ["Artifacts:", "- handoff_filtered_2026-05-01.csv", "- handoff_filtered_2026-05-01.json"]);
  const none = pack({ findings: [FINDINGS[1]], lifecycle: new Map() }).files.summary;
  assert.match(none, /^- Owners: \(unassigned\)$/m);
});

test("the findings CSV and the manifest mask unless sensitive fields are included", () => {
  const masked = pack().files.csv.split("\n");
  assert.ok(masked[0].startsWith("\uFEFFResource ID,Provider,Account,Region,"));
  assert.equal(masked.length, 3);
  const cells = masked[1].split(",");
  assert.deepEqual(cells.slice(0, 15), ["***********def456", "AWS", "********9012", "us-east-1", "EBS Volume", "DELETE", "high", "high",
    "40.00", "8.80", "alice", "assigned", "true", "false", "false"]);
  assert.match(masked[1], /,"\*{14}ume, 500GB"$/);
  assert.deepEqual(masked[2].split(",").slice(0, 13), ["****", "Azure", "********uted", "westeurope",
    "Virtual Machine", "RIGHTSIZE", "medium", "low", "140.56", (140.555 * 0.4 * 0.65).toFixed(2), "", "detected", "false"]);
  const open = pack({ includeSensitive: true, audience: "audit" });
  assert.ok(open.files.csv.split("\n")[1].startsWith("vol-0abc123def456,AWS,123456789012,"));
  const manifest = JSON.parse(pack().payload.manifest_json);
  assert.deepEqual(manifest.scope.filters, { provider: "All", search_query: null, account_id: null, resource_type: null, delete_only: false });
  assert.deepEqual(manifest.metrics.priority_breakdown, { urgent: 0, high: 1, medium: 1, low: 0 });
  assert.deepEqual(manifest.metrics.lifecycle_breakdown, { assigned: 1, detected: 1 });
  assert.deepEqual(manifest.top_findings.map((f) => [f.id, f.account, f.lifecycle_status]),
    [["***********def456", "********9012", "assigned"], ["****", "********uted", "detected"]]);
  assert.equal(manifest.artifacts.findings_csv, "handoff_filtered_2026-05-01.csv");
});
