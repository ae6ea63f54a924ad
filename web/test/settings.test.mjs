import { test } from "node:test";
import assert from "node:assert/strict";
import * as R from "../src/settings_rules.js";

test("a channel's config holds the fields of its method and keeps members the form does not edit", () => {
  const stored = JSON.stringify({ url: "https://hooks.example/a", emails: ["a@x.io"], extra: 1 });
  assert.deepEqual(JSON.parse(R.buildConfig("telegram", { token: " t0k ", chat_id: "42", url: "https://hooks.example/b" }, stored)),
    { emails: ["a@x.io"], extra: 1, token: "t0k", chat_id: "42" });
  assert.deepEqual(JSON.parse(R.buildConfig("email", { email_to: "" }, "not json")), {});
  assert.deepEqual(R.configFields(JSON.stringify({ url: "u", chat_id: 7 })),
    { url: "u", token: "", chat_id: "", phone_id: "", to_phone: "", email_to: "" });
  assert.equal(R.methodOf(" Custom ").id, "webhook");
  assert.equal(R.methodLabel("whatsapp"), "WhatsApp (Meta API)");
  assert.equal(R.methodOf("sms"), null);
});

test("the channel argument carries the thresholds as numbers or refuses them", () => {
  const form = { ...R.blankChannel(), name: "ops", method: "webhook", fields: { ...R.blankChannel().fields, url: "http://127.0.0.1:1/h" } };
  const a = R.channelArg({ ...form, min_savings: " 12.5 ", min_findings: "3", proxy: R.DIRECT }, "new-id");
  assert.deepEqual(Object.keys(a.channel),
    ["id", "name", "method", "config", "is_active", "proxy_profile_id", "trigger_mode", "min_savings", "min_findings"]);
  assert.deepEqual([a.channel.id, a.channel.min_savings, a.channel.min_findings, a.channel.proxy_profile_id],
    ["new-id", 12.5, 3, "__direct__"]);
  const b = R.channelArg(form, "new-id").channel;
  assert.deepEqual([b.min_savings, b.min_findings, b.proxy_profile_id], [null, null, null]);
  assert.match(R.channelArg({ ...form, min_savings: "12,5" }, "x").error, /minimum savings/);
  assert.match(R.channelArg({ ...form, min_findings: "2.5" }, "x").error, /whole number/);
  // A listed channel comes back to the editor and saves under its own id.
  const listed = { id: "c1", name: "n", method: "slack", config: '{"url":"u"}', is_active: false, proxy_profile_id: null,
    trigger_mode: "waste_only", min_savings: 5, min_findings: null };
  const again = R.channelArg(R.channelForm(listed), "other").channel;
  assert.deepEqual(again, { ...listed, config: '{"url":"u"}' });
});

test("numbers typed by the operator read with a dot whatever the locale", () => {
  const cases = [["2", 2], [" -0.5 ", -0.5], [".5", 0.5], ["1e3", 1000], ["", null], ["1,5", NaN], ["0x10", NaN], ["Infinity", NaN]];
  for (const [t, v] of cases) assert.deepEqual(R.parseDecimal(t), v, t);
  assert.deepEqual([R.parseWhole("42"), R.parseWhole("4.0"), R.parseWhole(""), R.parseWhole("9007199254740993")], [42, NaN, null, NaN]);
});

test("a version-4 UUID is made from 16 random bytes", () => {
  assert.equal(R.uuidV4(new Uint8Array(16).fill(255)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  assert.equal(R.uuidV4(new Uint8Array(16)), "00000000-0000-4000-8000-000000000000");
  assert.match(R.newId(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(R.newId(), R.newId());
});

test("deleted channels and proxy profiles leave the account assignments", () => {
  const channels = JSON.stringify({ a: ["c1", "c2"], b: ["c1"], c: ["__all_channels__"] });
  assert.deepEqual(JSON.parse(R.withoutChannel(channels, "c1")), { a: ["c2"], c: ["__all_channels__"] });
  assert.equal(R.withoutChannel(channels, "zz"), null);
  assert.equal(R.withoutChannel("", "c1"), null);
  const routes = JSON.stringify({ a: "p1", b: "__direct__", c: "p1" });
  assert.deepEqual(JSON.parse(R.withoutProxy(routes, "p1")), { b: "__direct__" });
  assert.equal(R.withoutProxy(routes, "p9"), null);
});

test("the proxy test's pass and failure texts read as labelled parts", () => {
  const pass = R.readProxyTest("Proxy test passed. mode=custom endpoint=http://127.0.0.1:3128 target=https://t.example/ status=204 latency=31 ms");
  assert.equal(pass.ok, true);
  assert.deepEqual(Object.fromEntries(pass.parts), { Mode: "custom", Proxy: "http://127.0.0.1:3128", Target: "https://t.example/", "HTTP status": "204", Latency: "31 ms" });
  const failed = R.readProxyTest("Proxy test connection failed. Stage: proxy_connect | Reason: proxy_unreachable | Proxy: custom / http://h:1 | Cannot connect to proxy endpoint h:1 (refused | reset)");
  assert.equal(failed.ok, false);
  assert.equal(failed.headline, "Proxy test connection failed.");
  assert.deepEqual(Object.fromEntries(failed.parts),
    { Stage: "proxy_connect", Reason: "proxy_unreachable", Mode: "custom", Proxy: "http://h:1", Detail: "Cannot connect to proxy endpoint h:1 (refused | reset)" });
  assert.deepEqual(R.readProxyTest("Custom proxy mode requires a proxy URL."), { ok: false, headline: "Custom proxy mode requires a proxy URL.", parts: [] });
});

test("the TLS switch reads the stored word, else the bind host's default", () => {
  const cases = [[" TRUE ", "0.0.0.0", true], ["On", "127.0.0.1", true], ["enabled", "", true], ["0", "0.0.0.0", false],
    ["y", "0.0.0.0", false], ["", "127.0.0.1", false], ["", " LocalHost ", false], ["", "::1", false], ["", "[::1]", true],
    ["", "127.0.0.2", true], ["", "", true]];
  for (const [stored, host, on] of cases) assert.equal(R.tlsEnabled(stored, host), on, `${stored}/${host}`);
});

test("rule parameters are edited as fields and written back with their kinds", () => {
  const fields = R.ruleParamFields('{"days": 30, "name": "x", "strict": true, "tags": ["a"]}');
  assert.deepEqual(fields.map((f) => [f.key, f.kind, f.value]),
    [["days", "number", "30"], ["name", "text", "x"], ["strict", "boolean", "true"], ["tags", "json", '["a"]']]);
  fields[0].value = "45.5";
  fields[2].value = "false";
  assert.deepEqual(JSON.parse(R.ruleParamsText(fields).text), { days: 45.5, name: "x", strict: false, tags: ["a"] });
  fields[0].value = "4 5";
  assert.deepEqual(R.ruleParamsText(fields), { error: "days must be a number." });
  assert.equal(R.ruleParamFields("not json"), null);
  assert.equal(R.ruleParamFields("[1]"), null);
  assert.deepEqual(R.ruleParamFields("{}"), []);
});

test("a policy form becomes the policy record or says what to correct", () => {
  const form = { ...R.blankPolicy(), name: " Quiet ", target_type: "", priority: "7",
    conditions: [{ metric: "cpu", operator: "<", value: "2.5", unit: " % " }, { metric: "status", operator: "=", value: "0", unit: "" }] };
  assert.deepEqual(R.policyArg(form, "p1").policy, {
    id: "p1", name: "Quiet", description: null, target_type: "all",
    conditions: [{ metric: "cpu", operator: "<", value: 2.5, unit: "%" }, { metric: "status", operator: "=", value: 0, unit: null }],
    logic: "AND", is_active: true, priority: 7,
  });
  assert.match(R.policyArg({ ...form, priority: "2147483648" }, "p").error, /priority/);
  assert.match(R.policyArg({ ...form, conditions: [] }, "p").error, /at least one condition/);
  assert.match(R.policyArg({ ...form, conditions: [{ ...form.conditions[0], value: "" }] }, "p").error, /^Condition 1:/);
  const listed = R.policyArg(form, "p1").policy;
  assert.deepEqual(R.policyArg(R.policyForm(listed), "other").policy, listed);
});

test("the journal's day range covers whole local days", () => {
  const { dateFrom, dateTo } = R.auditBounds("2026-03-01", "2026-03-02");
  assert.equal(dateFrom, new Date(2026, 2, 1).getTime() / 1000);
  assert.equal(dateTo - dateFrom, new Date(2026, 2, 3).getTime() / 1000 - dateFrom - 1);
  assert.deepEqual(R.auditBounds("", "03/02/2026"), { dateFrom: null, dateTo: null });
});

test("the role settings are offered only where the guard allows", () => {
  assert.equal(R.roleEditable({ current_user: "ken", can_manage_runtime_role: true, admin_users: ["Ken"] }).editable, true);
  assert.match(R.roleEditable({ current_user: "ken", can_manage_runtime_role: false, admin_users: [] }).why, /No role admin users/);
  assert.match(R.roleEditable({ current_user: "ken", can_manage_runtime_role: false, admin_users: ["bob"] }).why, /current user is ken/);
  assert.equal(R.roleEditable(undefined).editable, false);
});
