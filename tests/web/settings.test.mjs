// The settings screen in headless Chromium against the real program's stdio
// bridge, with a loopback webhook sink and a loopback proxy that records what
// it is sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { call, consoleText, fill, open, page, pageErrors, shot, text, useHarness, waitText } from "./harness.mjs";

const HOOK_SECRET = "hook-9d1f27c4ab";
const PROXY_PASSWORD = "proxy-pw-61c0";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

useHarness();

// The webhook sink: answers 200, or 500 under /fail, and keeps each request.
const hooks = [];
let sink, sinkBase;
// The proxy: keeps what each connection sends and refuses every tunnel.
const proxied = [];
let proxy, proxyPort;

before(async () => {
  sink = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", () => {
      hooks.push({ method: req.method, url: req.url, body });
      res.writeHead(req.url.startsWith("/fail") ? 500 : 200, { "content-type": "text/plain" }).end("ok");
    });
  });
  await new Promise((r) => sink.listen(0, "127.0.0.1", r));
  sinkBase = `http://127.0.0.1:${sink.address().port}`;
  proxy = createTcpServer((socket) => {
    let seen = "";
    socket.on("data", (c) => {
      seen += c.toString("latin1");
      if (seen.includes("\r\n\r\n")) { proxied.push(seen); socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); }
    });
    socket.on("error", () => {});
  });
  await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
  proxyPort = proxy.address().port;
});

after(() => { sink?.close(); proxy?.close(); });

async function openSection(id) {
  await open("dashboard");
  await open("settings");
  await page.click(`button[data-section="${id}"]`);
  await page.waitForSelector(`#settings-${id}`);
}

// Sets a field's value as typing would (date inputs do not take typed text).
async function setValue(selector, value) {
  await page.$eval(selector, (e, v) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), "value").set.call(e, v);
    e.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
}

const inner = (selector) => page.$eval(selector, (e) => e.innerText);
const waitIn = (selector, needle, timeout = 20000) =>
  page.waitForFunction((s, n) => document.querySelector(s)?.innerText.includes(n), { timeout }, selector, needle);

// Records the arguments of every command the page sends from now on.
async function recordCalls() {
  await page.evaluate(() => {
    window.__sent = [];
    const through = window.__bridgeInvoke;
    window.__bridgeInvoke = (cmd, args) => { window.__sent.push([cmd, args]); return through(cmd, args); };
  });
}
const sent = (cmd) => page.evaluate((c) => window.__sent.filter((x) => x[0] === c).map((x) => x[1]), cmd);

test("general: the role is shown and its change is offered only as the guard allows", async () => {
  await openSection("general");
  await page.waitForFunction(() => document.querySelector('[data-test="role"]')?.innerText === "owner");
  // No role admin users are stored, so nobody may change the role here.
  assert.match(await inner('[data-test="role-guard"]'), /No role admin users are set/);
  assert.equal(await page.$eval('select[name="operator-role"]', (e) => e.disabled), true);
  assert.equal(await page.$eval('input[name="role-admins"]', (e) => e.disabled), true);
  // The command refuses it as well, and its text is what the operator reads.
  const refused = await call("save_setting", { key: "runtime_operator_role", value: "manager" });
  assert.match(refused.err, /^Only mapped admin users can change role settings\. current_user='.*'\.$/);
  await page.select('#settings-general select[name="currency"]', "EUR");
  await waitText("Currency saved.");
  assert.deepEqual(await call("get_setting", { key: "currency" }), { ok: "EUR" });
  await page.select('#settings-general select[name="currency"]', "USD");
  await shot("settings-general");
});

test("local API: address and TLS are saved, a bad port shows the command's text, the token stays masked until shown", async () => {
  await openSection("api");
  await page.waitForSelector('input[name="api-host"]');
  const token = (await call("get_setting", { key: "api_access_token" })).ok;
  assert.ok(token.length >= 24, "the program stores a token at start");
  assert.equal(await page.$eval('input[name="api-token"]', (e) => e.type), "password");
  assert.equal(await page.$eval('input[name="api-token"]', (e) => e.value), token);
  assert.ok(!(await text()).includes(token));
  await page.click('button[aria-label="Show access token"]');
  assert.equal(await page.$eval('input[name="api-token"]', (e) => e.type), "text");
  await page.click('button[aria-label="Hide access token"]');

  await fill('input[name="api-port"]', "80a");
  await page.click('form[aria-label="Local API address"] button[type="submit"]');
  await waitText("api_port must be between 1 and 65535.");
  await fill('input[name="api-port"]', "9555");
  await page.select('select[name="api-tls"]', "0");
  await page.click('form[aria-label="Local API address"] button[type="submit"]');
  await waitText("Local API settings saved.");
  assert.deepEqual(await call("get_setting", { key: "api_port" }), { ok: "9555" });
  assert.deepEqual(await call("get_setting", { key: "api_tls_enabled" }), { ok: "0" });
  assert.deepEqual(await call("get_setting", { key: "api_bind_host" }), { ok: "127.0.0.1" });
  await shot("settings-api");
});

test("a proxy profile is edited without resending its password, which the proxy still receives", async () => {
  await openSection("network");
  await fill('input[name="proxy-name"]', "lab");
  await fill('input[name="proxy-host"]', "127.0.0.1");
  await fill('input[name="proxy-port"]', "1");
  await fill('input[name="proxy-user"]', "alice");
  await fill('input[name="proxy-password"]', PROXY_PASSWORD);
  await page.click('form[aria-label="Add a proxy profile"] button[type="submit"]');
  await waitText("Proxy profile saved.");
  await waitIn('[data-test="proxies"]', "lab");

  await recordCalls();
  await page.click('button[aria-label="Edit lab"]');
  await page.waitForSelector('form[aria-label="Edit a proxy profile"]');
  assert.equal(await page.$eval('input[name="proxy-password"]', (e) => e.value), "");
  assert.equal(await page.$eval('input[name="proxy-user"]', (e) => e.value), "alice");
  await fill('input[name="proxy-port"]', String(proxyPort));
  await page.click('form[aria-label="Edit a proxy profile"] button[type="submit"]');
  await waitText("Proxy profile saved.");
  await waitIn('[data-test="proxies"]', `127.0.0.1:${proxyPort}`);
  const saves = await sent("save_proxy_profile");
  assert.equal(saves.length, 1);
  assert.ok(!("authPassword" in saves[0]), "no password is sent with the edit");
  const stored = (await call("list_proxy_profiles", {})).ok;
  assert.equal(stored.length, 1, "the edit replaced the profile");
  assert.equal(stored[0].id, saves[0].id);
  assert.equal(stored[0].has_auth_password, true);

  // The profile's test goes through the proxy with the stored password.
  await page.click('button[aria-label="Test lab"]');
  await page.waitForFunction(() => /Stage/.test(document.querySelector('[data-test="proxy-test"]')?.innerText ?? ""), { timeout: 30000 });
  const readout = await inner('[data-test="proxy-test"]');
  assert.match(readout, /Proxy test connection failed\./);
  assert.match(readout, new RegExp(`127\\.0\\.0\\.1:${proxyPort}`));
  assert.ok(!readout.includes(PROXY_PASSWORD));
  const auth = proxied.map((h) => /proxy-authorization: basic (\S+)/i.exec(h)).find(Boolean);
  assert.ok(auth, `the proxy was sent credentials: ${proxied.join(" | ")}`);
  assert.equal(Buffer.from(auth[1], "base64").toString(), `alice:${PROXY_PASSWORD}`);
  await shot("settings-network");

  // Deleting it drops the accounts routed through it.
  await call("save_setting", { key: "account_proxy_assignments", value: JSON.stringify({ a1: stored[0].id, a2: "__direct__" }) });
  await page.click('button[aria-label="Delete lab"]');
  await waitText("Proxy profile lab deleted.");
  assert.deepEqual(JSON.parse((await call("get_setting", { key: "account_proxy_assignments" })).ok), { a2: "__direct__" });
  assert.ok(!(await text()).includes(PROXY_PASSWORD));
});

test("a channel is saved, edited, listed and tested against a loopback webhook sink", async () => {
  await openSection("channels");
  await fill('input[name="channel-name"]', "ops-hook");
  await page.select('select[name="channel-method"]', "webhook");
  await fill('input[name="channel-url"]', `${sinkBase}/hook/${HOOK_SECRET}`);
  await page.select('select[name="channel-trigger"]', "waste_only");
  await fill('input[name="channel-min-savings"]', "12,5");
  await page.click('form[aria-label="Add a notification channel"] button[type="submit"]');
  await waitText("The minimum savings must be a number");
  await fill('input[name="channel-min-savings"]', "12.5");
  await page.click('form[aria-label="Add a notification channel"] button[type="submit"]');
  await waitText("Channel saved.");
  await waitIn('[data-test="channels"]', "ops-hook");
  let stored = (await call("list_notification_channels", {})).ok;
  assert.equal(stored.length, 1);
  assert.match(stored[0].id, UUID_V4);
  assert.equal(stored[0].method, "webhook");
  assert.deepEqual(JSON.parse(stored[0].config), { url: `${sinkBase}/hook/${HOOK_SECRET}` });
  assert.equal(stored[0].trigger_mode, "waste_only");
  assert.equal(stored[0].min_savings, 12.5);
  assert.equal(stored[0].proxy_profile_id, null);

  await page.click('button[aria-label="Edit ops-hook"]');
  await page.waitForSelector('form[aria-label="Edit a notification channel"]');
  assert.equal(await page.$eval('input[name="channel-url"]', (e) => e.type), "password");
  await fill('input[name="channel-name"]', "ops-alerts");
  await page.select('select[name="channel-proxy"]', "__direct__");
  await page.click('form[aria-label="Edit a notification channel"] button[type="submit"]');
  await waitText("Channel saved.");
  await waitIn('[data-test="channels"]', "ops-alerts");
  const listed = await inner('[data-test="channels"]');
  assert.ok(!listed.includes("ops-hook"));
  assert.match(listed, /Generic Webhook/);
  assert.match(listed, /only when waste is found, at least \$12\.50 per month · direct/);
  assert.ok(!listed.includes(HOOK_SECRET));
  const edited = (await call("list_notification_channels", {})).ok;
  assert.equal(edited.length, 1);
  assert.equal(edited[0].id, stored[0].id);
  assert.equal(edited[0].proxy_profile_id, "__direct__");
  assert.equal(edited[0].config, stored[0].config);

  await page.click('button[aria-label="Test ops-alerts"]');
  await waitIn('[data-test="channel-test"]', "Delivered.", 40000);
  const shown = await inner('[data-test="channel-test"]');
  assert.match(shown, /Notification accepted by remote endpoint \(HTTP 200\)\./);
  assert.match(shown, /Stage\s+delivered/);
  assert.match(shown, /Reason\s+ok/);
  assert.match(shown, /notification test started: method=webhook channel=ops-alerts/);
  assert.ok(!shown.includes(HOOK_SECRET));
  const delivered = hooks.filter((h) => h.method === "POST" && h.url === `/hook/${HOOK_SECRET}`);
  assert.equal(delivered.length, 1);
  assert.match(JSON.parse(delivered[0].body).message, /Test Notification Successful/);
  await shot("settings-channels");

  // An unsaved edit is tested from the editor; a refused delivery shows its diagnostics.
  await page.click('button[aria-label="Edit ops-alerts"]');
  await fill('input[name="channel-url"]', `${sinkBase}/fail`);
  await page.click('button[name="channel-test"]');
  await waitIn('[data-test="channel-test"]', "Not delivered.", 40000);
  const refused = await inner('[data-test="channel-test"]');
  assert.match(refused, /HTTP status\s+500/);
  assert.doesNotMatch(refused, /Stage\s+delivered/);
  assert.ok(hooks.some((h) => h.url === "/fail"));
  assert.equal((await call("list_notification_channels", {})).ok[0].config, stored[0].config, "testing saves nothing");
});

test("a rule switch and a rule parameter are stored for the account and read back", async () => {
  assert.ok("ok" in (await call("save_aws_profile", { name: "dev", key: "AKIAIOSFODNN7EXAMPLE", secret: "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY" })));
  assert.ok("ok" in (await call("save_cloud_profile", { provider: "hetzner", name: "hz-main", credentials: "hz-token-0c5e1b7f2a9d" })));
  await openSection("rules");
  await page.waitForSelector('select[name="rules-account"]');
  await page.select('select[name="rules-account"]', "aws_local:dev");
  await page.waitForSelector('input[name="rule-aws_snapshot_old"]');
  assert.equal(await page.$eval('input[name="rule-aws_snapshot_old"]', (e) => e.checked), true);
  await page.click('input[name="rule-aws_snapshot_old"]');
  await waitText("Old Snapshots turned off for dev (AWS profile).");
  await fill('input[name="param-aws_snapshot_old-days"]', "45");
  await page.click('form[aria-label="Parameters of Old Snapshots"] button[type="submit"]');
  await waitText("Parameters of Old Snapshots saved.");
  const rules = (await call("get_account_rules_config", { accountId: "aws_local:dev" })).ok;
  const rule = rules.find((r) => r.id === "aws_snapshot_old");
  assert.equal(rule.enabled, false, "the parameter save keeps the switch");
  assert.deepEqual(JSON.parse(rule.params), { days: 45 });
  assert.ok(rules.filter((r) => r.id !== "aws_snapshot_old").every((r) => r.enabled));

  // Reopened, the screen reads back what was stored; another account is untouched.
  await openSection("rules");
  await page.select('select[name="rules-account"]', "aws_local:dev");
  await page.waitForSelector('input[name="rule-aws_snapshot_old"]');
  assert.equal(await page.$eval('input[name="rule-aws_snapshot_old"]', (e) => e.checked), false);
  assert.equal(await page.$eval('input[name="param-aws_snapshot_old-days"]', (e) => e.value), "45");
  const hz = (await call("list_cloud_profiles", {})).ok.find((a) => a.name === "hz-main");
  await page.select('select[name="rules-account"]', hz.id);
  await page.waitForSelector('input[name="rule-hetzner_snapshot_old"]');
  assert.equal(await page.$eval('input[name="rule-hetzner_snapshot_old"]', (e) => e.checked), true);
  await page.select('select[name="rules-account"]', "aws_local:dev");
  await page.waitForSelector('input[name="rule-aws_snapshot_old"]');
  await shot("settings-rules");
});

test("a custom policy is saved with its conditions and listed", async () => {
  await openSection("policies");
  await fill('input[name="policy-name"]', "Quiet instances");
  await fill('input[name="policy-target"]', "ec2");
  await fill('input[name="cond-0-value"]', "3,5");
  await page.click('form[aria-label="Add a custom policy"] button[type="submit"]');
  await waitText("Condition 1: the value must be a number");
  await fill('input[name="cond-0-value"]', "3.5");
  await fill('input[name="cond-0-unit"]', "%");
  await page.click('#settings-policies fieldset button.small:not([aria-label])');
  await page.select('select[name="cond-1-metric"]', "network_in");
  await fill('input[name="cond-1-value"]', "10");
  await fill('input[name="cond-1-unit"]', "MB");
  await page.select('select[name="policy-logic"]', "OR");
  await fill('input[name="policy-priority"]', "50");
  await page.click('form[aria-label="Add a custom policy"] button[type="submit"]');
  await waitText("Policy saved.");
  await waitIn('[data-test="policies"]', "Quiet instances");
  const first = await page.$eval('[data-test="policies"] li', (e) => e.innerText);
  assert.match(first, /Quiet instances/);
  assert.match(first, /cpu < 3\.5 % or network_in < 10 MB/);
  const saved = (await call("list_policies", {})).ok.find((p) => p.name === "Quiet instances");
  assert.match(saved.id, UUID_V4);
  assert.deepEqual(saved.conditions, [
    { metric: "cpu", operator: "<", value: 3.5, unit: "%" },
    { metric: "network_in", operator: "<", value: 10, unit: "MB" },
  ]);
  assert.deepEqual([saved.target_type, saved.logic, saved.is_active, saved.priority, saved.description], ["ec2", "OR", true, 50, null]);

  await page.click('button[aria-label="Edit Quiet instances"]');
  await page.click('input[name="policy-active"]');
  await fill('input[name="policy-priority"]', "5");
  await page.click('form[aria-label="Edit a custom policy"] button[type="submit"]');
  await waitText("Policy saved.");
  const after = (await call("list_policies", {})).ok.filter((p) => p.name === "Quiet instances");
  assert.equal(after.length, 1);
  assert.deepEqual([after[0].id, after[0].is_active, after[0].priority], [saved.id, false, 5]);
  await waitIn('[data-test="policies"]', "inactive");
  await shot("settings-policies");
});

test("the audit journal pages by 50, filters by day and is cleared after a confirmation", async () => {
  for (let i = 0; i < 52; i++) await call("save_setting", { key: "policy_days", value: String(i + 1) });
  await openSection("audit");
  await page.waitForFunction(() => document.querySelectorAll('[data-test="audit"] tbody tr').length === 50);
  assert.match(await inner('[data-test="audit"] tbody'), /CONFIG\s+System\s+Updated policy_days: \d+/);
  await page.click("#settings-audit .pager button:last-child");
  await waitIn("#settings-audit .pager", "Page 2");
  await page.waitForFunction(() => { const n = document.querySelectorAll('[data-test="audit"] tbody tr').length; return n > 0 && n < 50; });
  await page.click('button[data-section="audit"]');
  await shot("settings-audit");
  await page.click("#settings-audit .pager button:first-child");
  await waitIn("#settings-audit .pager", "Page 1");

  const tomorrow = new Date(Date.now() + 86400000);
  const day = `${tomorrow.getFullYear()}-${String(tomorrow.getMonth() + 1).padStart(2, "0")}-${String(tomorrow.getDate()).padStart(2, "0")}`;
  await setValue('input[name="audit-from"]', day);
  await page.click('form[aria-label="Audit journal range"] button[type="submit"]');
  await waitIn("#settings-audit", "No entries.");

  await page.click("#settings-audit button.danger");
  await page.waitForSelector('[role="alertdialog"]');
  assert.ok((await call("get_audit_logs", { page: 1 })).ok.length > 0, "nothing is cleared before the confirmation");
  await page.click('[role="alertdialog"] button.danger');
  await waitText("Audit journal cleared.");
  const left = (await call("get_audit_logs", { page: 1 })).ok;
  assert.ok(!left.some((r) => r.action === "CONFIG"), JSON.stringify(left));
});

test("no secret reached the console and the page raised no error", async () => {
  const secrets = [HOOK_SECRET, PROXY_PASSWORD, (await call("get_setting", { key: "api_access_token" })).ok];
  assert.deepEqual(secrets.filter((s) => consoleText.some((t) => t.includes(s))), []);
  assert.deepEqual(pageErrors, []);
});
