// The screens in headless Chromium against the real program's stdio bridge.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, createHmac } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { call, consoleText, fill, open, page, pageErrors, shot, text, useHarness, waitText } from "./harness.mjs";

const SECRET = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
const TOKEN = "hz-token-5bd1e7a9c04f";
const PROXY_PASSWORD = "proxy-pw-83f2";
const S3_KEY = "LABKEY0001";
const S3_SECRET = "lab/secret+9f3c1e7a2b4d6f80";

useHarness();

// A loopback S3 service that checks every request's signature against the
// one key pair it knows: one bucket holding objects and no lifecycle rules.
const sha256 = (data) => createHash("sha256").update(data).digest("hex");
const hmac = (key, data) => createHmac("sha256", key).update(data).digest();
const uriEncode = (s) => [...Buffer.from(s, "utf8")].map((b) => {
  const c = String.fromCharCode(b);
  return /[A-Za-z0-9\-_.~]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, "0")}`;
}).join("");

function signatureProblem(req, body) {
  const auth = req.headers.authorization ?? "";
  const field = (name) => (auth.match(new RegExp(`${name}=([^,]+)`)) ?? [])[1] ?? "";
  const scope = field("Credential").split("/");
  const signedList = field("SignedHeaders");
  const date = req.headers["x-amz-date"] ?? "";
  if (!auth.startsWith("AWS4-HMAC-SHA256 ") || scope.length !== 5 || !date.startsWith(scope[1])) return "IncompleteSignature";
  if (scope[0] !== S3_KEY) return "InvalidAccessKeyId";
  const url = new URL(req.url, "http://x");
  const query = [...url.searchParams.entries()].map(([k, v]) => [uriEncode(k), uriEncode(v)]).sort((a, b) =>
    (a[0] === b[0] ? (a[1] < b[1] ? -1 : 1) : a[0] < b[0] ? -1 : 1)).map(([k, v]) => `${k}=${v}`).join("&");
  const headers = signedList.split(";").map((n) => `${n}:${String(req.headers[n] ?? "").trim().replace(/\s+/g, " ")}\n`).join("");
  const canonical = `${req.method}\n${url.pathname}\n${query}\n${headers}\n${signedList}\n${req.headers["x-amz-content-sha256"] ?? sha256(body)}`;
  const toSign = `AWS4-HMAC-SHA256\n${date}\n${scope.slice(1).join("/")}\n${sha256(canonical)}`;
  let k = hmac(`AWS4${S3_SECRET}`, scope[1]);
  for (const part of [scope[2], scope[3], "aws4_request"]) k = hmac(k, part);
  return createHmac("sha256", k).update(toSign).digest("hex") === field("Signature") ? null : "SignatureDoesNotMatch";
}

const XML = (root, inner) => `<?xml version="1.0" encoding="UTF-8"?><${root} xmlns="http://s3.amazonaws.com/doc/2006-03-01/">${inner}</${root}>`;
function s3Reply(url) {
  const q = url.searchParams;
  if (url.pathname === "/") return XML("ListAllMyBucketsResult", "<Buckets><Bucket><Name>lab-logs</Name></Bucket></Buckets>");
  if (q.has("list-type")) return XML("ListBucketResult", "<Name>lab-logs</Name><KeyCount>1</KeyCount><Contents><Key>a.log</Key><Size>10</Size></Contents>");
  if (q.has("lifecycle")) return XML("LifecycleConfiguration", "");
  if (q.has("uploads")) return XML("ListMultipartUploadsResult", "<Bucket>lab-logs</Bucket>");
  if (q.has("versions")) return XML("ListVersionsResult", "<Name>lab-logs</Name>");
  return null;
}

const s3 = { server: null, url: "", refused: [], served: 0 };
before(async () => {
  s3.server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const problem = signatureProblem(req, Buffer.concat(chunks));
      if (problem) {
        s3.refused.push(problem);
        res.writeHead(403, { "content-type": "application/xml" }).end(XML("Error", `<Code>${problem}</Code><Message>refused</Message>`));
        return;
      }
      const reply = s3Reply(new URL(req.url, "http://x"));
      s3.served += 1;
      res.writeHead(reply ? 200 : 404, { "content-type": "application/xml" }).end(reply ?? XML("Error", "<Code>NoSuchKey</Code>"));
    });
  });
  await new Promise((resolve) => s3.server.listen(0, "127.0.0.1", resolve));
  s3.url = `http://127.0.0.1:${s3.server.address().port}`;
});
after(() => s3.server?.close());

const listed = async (name) => (await call("list_cloud_profiles", {})).ok.find((a) => a.name === name);
const clickText = (selector, needle) => page.evaluate((sel, n) => {
  const el = [...document.querySelectorAll(sel)].find((e) => e.innerText.includes(n));
  if (!el) throw new Error(`no ${sel} with ${n}`);
  el.click();
}, selector, needle);

test("an AWS profile is added and listed with its secret masked", async () => {
  await open("accounts");
  await fill('input[name="aws-name"]', "team-dev");
  await fill('input[name="aws-key"]', "AKIAIOSFODNN7EXAMPLE");
  await fill('input[name="aws-secret"]', SECRET);
  await fill('input[name="aws-region"]', "eu-west-1");
  await page.click('form[aria-label="Add an AWS profile"] button[type="submit"]');
  await waitText("AWS profile saved.");
  await page.waitForFunction(() => document.querySelector('[data-test="aws-profiles"]').innerText.includes("team-dev"));
  const listed = await page.$eval('[data-test="aws-profiles"]', (e) => e.innerText);
  assert.match(listed, /eu-west-1/);
  assert.match(listed, /wJa\*\*\*EY/);
  assert.ok(!(await text()).includes(SECRET));
  assert.equal(await page.$eval('input[name="aws-secret"]', (e) => e.value), "");
});

test("an AWS profile's region is edited without resending its secret", async () => {
  await (await page.waitForSelector('button[aria-label="Edit team-dev"]')).click();
  assert.equal(await page.$eval('input[name="aws-secret"]', (e) => e.value), "");
  await fill('input[name="aws-region"]', "eu-north-1");
  await page.click('form[aria-label="Add an AWS profile"] button[type="submit"]');
  await waitText("AWS profile saved.");
  await page.waitForFunction(() => document.querySelector('[data-test="aws-profiles"]').innerText.includes("eu-north-1"));
  const profile = (await call("list_aws_profiles", {})).ok.find((p) => p.name === "team-dev");
  // The stored secret stays: a mask saved over it would list as "***".
  assert.deepEqual([profile.region, profile.key, profile.secret], ["eu-north-1", "AKIAIOSFODNN7EXAMPLE", "wJa***EY"]);
});

test("a token account is saved and the token is never shown", async () => {
  await open("accounts");
  await page.select('select[name="provider"]', "hetzner");
  await fill('input[name="account-name"]', "hetzner-main");
  await fill('input[name="credentials"]', TOKEN);
  await page.click('form[aria-label="Add an account"] button[type="submit"]');
  await waitText("Account saved.");
  await page.waitForFunction(() => document.querySelector('[data-test="accounts"]').innerText.includes("hetzner-main"));
  assert.ok(!(await text()).includes(TOKEN));
  const stored = await call("list_cloud_profiles", {});
  assert.ok(stored.ok.some((a) => a.name === "hetzner-main" && a.provider === "hetzner"));
  await shot("accounts");
});

test("an S3-compatible account is saved through its own fields, tested, and edited without resending its secret", async () => {
  await open("accounts");
  await page.select('select[name="provider"]', "minio");
  await fill('input[name="account-name"]', "minio-lab");
  await fill('input[name="cred-access_key"]', S3_KEY);
  await fill('input[name="cred-secret_key"]', S3_SECRET);
  await fill('input[name="cred-endpoint"]', s3.url);
  await fill('input[name="cred-region"]', "eu-central-1");
  assert.equal(await page.$eval('input[name="cred-secret_key"]', (e) => e.type), "password");
  await page.click('form[aria-label="Add an account"] button[type="button"]');
  await waitText("MinIO Connection Successful!");
  await page.click('form[aria-label="Add an account"] button[type="submit"]');
  await waitText("Account saved.");
  await page.waitForFunction(() => document.querySelector('[data-test="accounts"]').innerText.includes("minio-lab"));
  const saved = await listed("minio-lab");
  assert.equal(saved.provider, "minio");
  assert.deepEqual(Object.keys(JSON.parse(saved.credentials)).sort(), ["access_key", "endpoint", "region", "secret_key"]);

  // Edit: the secrets stay out of the fields, the name, region and sensitivity change.
  await page.click('button[aria-label="Edit minio-lab"]');
  await page.waitForSelector('form[aria-label="Edit the account"]');
  assert.equal(await page.$eval('input[name="cred-secret_key"]', (e) => e.value), "");
  assert.match(await page.$eval('input[name="cred-secret_key"]', (e) => e.placeholder), /leave empty to keep/);
  assert.equal(await page.$eval('input[name="cred-endpoint"]', (e) => e.value), s3.url);
  // A connection test would need the secret itself: it is refused in the page.
  await page.click('form[aria-label="Edit the account"] button[type="button"]');
  await waitText("Enter the secrets again to test this account");
  await fill('input[name="account-name"]', "minio-lab-2");
  await fill('input[name="cred-region"]', "us-west-2");
  await page.select('select[name="account-sensitivity"]', "aggressive");
  await fill('input[name="account-timeout"]', "20");
  await shot("accounts-edit");
  await page.click('form[aria-label="Edit the account"] button[type="submit"]');
  await waitText("Account updated.");
  await page.waitForFunction(() => document.querySelector('[data-test="accounts"]').innerText.includes("minio-lab-2"));
  const edited = await listed("minio-lab-2");
  assert.equal(edited.id, saved.id);
  assert.equal(edited.timeout_seconds, 20);
  assert.deepEqual(JSON.parse(edited.policy_custom), { cpu_percent: 10, network_mb: 5, lookback_days: 3 });
  const creds = JSON.parse(edited.credentials);
  assert.equal(creds.region, "us-west-2");
  // Still the stored secret, masked as a long one: a mask saved over it would list as "***".
  assert.equal(creds.secret_key, JSON.parse(saved.credentials).secret_key);
  assert.notEqual(creds.secret_key, "***");
  assert.ok(!(await text()).includes(S3_SECRET));
});

test("a key file found on this machine is imported with its secrets kept in the program", async () => {
  // The program's folders sit beside its log file: <home>/state/orvanta.log.
  const overview = (await call("get_system_log_overview", {})).ok;
  const home = dirname(dirname(overview.path ?? overview.overview.path));
  const key = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQlab\n-----END PRIVATE KEY-----\n";
  mkdirSync(join(home, "config", "gcloud"), { recursive: true });
  writeFileSync(join(home, "config", "gcloud", "application_default_credentials.json"), JSON.stringify({
    type: "service_account", project_id: "lab-project", private_key: key,
    client_email: "scanner@lab-project.iam.gserviceaccount.com", token_uri: "https://oauth2.googleapis.com/token" }));
  await open("accounts");
  await clickText("button", "Find accounts");
  await page.waitForSelector('[data-test="candidates"]');
  const found = await page.$eval('[data-test="candidates"]', (e) => e.innerText);
  assert.match(found, /gcp-adc/);
  assert.match(found, /team-dev[^\n]*\n?[^\n]*Already an AWS profile/);
  await page.click('button[aria-label="Import gcp-adc"]');
  await waitText("Imported gcp-adc.");
  const imported = await listed("gcp-adc");
  const creds = JSON.parse(imported.credentials);
  assert.equal(imported.provider, "gcp");
  assert.equal(creds.project_id, "lab-project");
  // The full key was stored: a mask saved in its place would list as "***".
  assert.match(creds.private_key, /^---\*\*\*--$/);
  assert.ok(!(await text()).includes("MIIEvQ"));
  await (await page.waitForSelector('button[aria-label="Delete gcp-adc"]')).click();
  await waitText("Deleted gcp-adc.");
});

test("a scan of the chosen account follows its progress to the end and is kept in the history", async () => {
  // The metrics collected after a scan cover every account: only the loopback store is left.
  assert.ok("ok" in (await call("delete_aws_profile", { name: "team-dev" })));
  assert.ok("ok" in (await call("delete_cloud_profile", { id: (await listed("hetzner-main")).id })));
  await open("scan");
  await clickText("label.check", "Only the accounts ticked");
  await page.waitForFunction(() => !document.body.innerText.includes("hetzner-main"));
  await clickText("label.check", "minio-lab-2");
  await page.click('button[data-test="start-scan"]');
  await page.waitForFunction(() => document.body.innerText.includes("Scan finished."), { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector('[data-test="scan-progress"] progress')?.value === 100);
  assert.match(await page.$eval('[data-test="scan-progress"]', (e) => e.innerText), /100%\s*step (\d+) of \1/);
  assert.match(await page.$eval('[data-test="scan-total"]', (e) => e.innerText), /^\$5\.00$/);
  assert.deepEqual(s3.refused, [], "every request carried the stored secret's signature");
  assert.ok(s3.served >= 5);
  await shot("scan-real");
  await clickText("button", "Collect metrics");
  await page.waitForFunction(() => /Collected \d+ metrics\./.test(document.body.innerText), { timeout: 60000 });
  assert.deepEqual(s3.refused, []);

  await open("history");
  await page.waitForSelector('[data-test="history"] tbody tr');
  const row = await page.$eval('[data-test="history"] tbody tr', (e) => e.innerText);
  assert.match(row, /minio-lab-2/);
  assert.match(row, /\$5\.00/);
  await page.click('[data-test="history"] tbody tr button.secondary');
  await page.waitForSelector('[data-test="scan-details"] table.findings tbody tr');
  const details = await page.$eval('[data-test="scan-details"]', (e) => e.innerText);
  assert.match(details, /lab-logs/);
  assert.match(details, /No lifecycle policy configured\./);
  await shot("history-details");
});

test("a demo scan shows the findings, the total and a chart", async () => {
  await page.click('input[name="demo-mode"]');
  await open("scan");
  await page.click("main button:not(.secondary)");
  await page.waitForFunction(() => document.body.innerText.includes("Scan finished."), { timeout: 60000 });
  // The scan's own findings and their total are shown on the scan screen.
  await page.waitForSelector("table.findings tbody tr");
  assert.match(await page.$eval('[data-test="scan-total"]', (e) => e.innerText), /^\$\d/);
  const bar = await page.$eval("progress", (e) => e.value).catch(() => null);
  assert.ok(bar === null || bar === 100, `progress left at ${bar}`);
  await shot("scan");
  await open("resources");
  await page.waitForSelector("table.findings tbody tr");
  const total = await page.$eval('[data-test="findings-total"]', (e) => e.innerText);
  assert.match(total, /^\$\d/);
  await shot("resources");
  await open("dashboard");
  await page.waitForSelector(".chart canvas");
  assert.match(await page.$eval('[data-test="total"]', (e) => e.innerText), /\$\d/);
  await shot("dashboard-findings");
});

test("findings are filtered, marked handled with a note and cleaned up with a confirmation", async () => {
  await open("resources");
  await page.waitForSelector("table.findings tbody tr");
  const stored = (await call("get_scan_results", {})).ok;
  const all = await page.$$eval("table.findings tbody tr", (rows) => rows.length);
  assert.equal(all, stored.length);
  const aws = stored.filter((f) => f.provider === stored[0].provider);
  await page.select('select[name="filter-provider"]', stored[0].provider);
  await page.waitForFunction((n) => document.querySelectorAll("table.findings tbody tr").length === n, {}, aws.length);

  // Marked handled: gone from the page and from the stored list.
  const target = aws[0];
  await page.click(`input[aria-label="Select ${target.id}"]`);
  await fill('input[name="handled-note"]', "Checked by ops");
  await clickText('[data-test="selection"] button', "Mark handled");
  await waitText("Marked 1 finding handled.");
  await page.waitForFunction((id) => !document.querySelector("table.findings").innerText.includes(id), {}, target.id);
  assert.ok(!(await call("get_scan_results", {})).ok.some((f) => f.id === target.id));

  // Cleanup: the confirmation names what will be deleted, the answer what was.
  await page.select('select[name="filter-provider"]', "");
  const deletable = stored.filter((f) => f.id !== target.id && f.action_type === "DELETE").slice(0, 2);
  for (const f of deletable) await page.click(`input[aria-label="Select ${f.id}"]`);
  await clickText('[data-test="selection"] button', "Clean up");
  await page.waitForSelector('[role="dialog"][aria-label="Confirm cleanup"]');
  const confirm = await page.$eval('[role="dialog"][aria-label="Confirm cleanup"]', (e) => e.innerText);
  for (const f of deletable) assert.ok(confirm.includes(f.id), f.id);
  await shot("resources-cleanup");
  await clickText('[role="dialog"][aria-label="Confirm cleanup"] button', "Delete");
  await page.waitForSelector('[data-test="cleanup-outcome"]');
  assert.match(await page.$eval('[data-test="cleanup-outcome"]', (e) => e.innerText), /2 deleted \(demo mode[^)]*\), 0 skipped/);
  const left = await page.$$eval("table.findings tbody tr", (rows) => rows.length);
  assert.equal(left, stored.length - 3);
});

test("a proxy profile is saved with its password kept out of the page", async () => {
  await open("settings");
  await fill('input[name="proxy-name"]', "office");
  await fill('input[name="proxy-host"]', "127.0.0.1");
  await fill('input[name="proxy-port"]', "3128");
  await fill('input[name="proxy-user"]', "alice");
  await fill('input[name="proxy-password"]', PROXY_PASSWORD);
  await page.click('form[aria-label="Add a proxy profile"] button[type="submit"]');
  await waitText("Proxy profile saved.");
  await page.waitForFunction(() => document.querySelector('[data-test="proxies"]').innerText.includes("office"));
  const listed = await page.$eval('[data-test="proxies"]', (e) => e.innerText);
  assert.match(listed, /http:\/\/127\.0\.0\.1:3128/);
  assert.match(listed, /password set/);
  assert.ok(!(await text()).includes(PROXY_PASSWORD));
  await shot("settings");
});

test("the log screen reads the system log", async () => {
  await open("log");
  await page.waitForSelector('[data-test="log-overview"]');
  await shot("log");
});

test("every screen opens, by keyboard too, and storage keeps only the allowed keys", async () => {
  for (const screen of ["dashboard", "history", "governance", "monitor", "ai", "support"]) {
    await page.focus(`button[data-screen="${screen}"]`);
    await page.keyboard.press("Enter");
    await page.waitForSelector(`button[data-screen="${screen}"][aria-current="page"]`);
    await page.waitForFunction(() => !document.body.innerText.includes("Working…"));
    await shot(screen);
  }
  const keys = await page.evaluate(() => Object.keys(window.localStorage));
  for (const k of keys) assert.ok(["ovt_feedback_history", "ovt_is_demo_mode", "ovt_ignored_version", "ovt_update_proxy_choice"].includes(k), k);
  const leaked = [SECRET, TOKEN, PROXY_PASSWORD].filter((s) => consoleText.some((t) => t.includes(s)));
  assert.deepEqual(leaked, []);
  assert.deepEqual(pageErrors, []);
});

test("clearing the findings asks first", async () => {
  await page.click('input[name="demo-mode"]');
  await open("resources");
  await page.waitForSelector("table.findings tbody tr");
  await clickText("button", "Clear all findings");
  await page.waitForSelector('[role="dialog"][aria-label="Clear findings"]');
  await clickText('[role="dialog"][aria-label="Clear findings"] button', "Cancel");
  assert.ok((await call("get_scan_results", {})).ok.length > 0);
  await clickText("button", "Clear all findings");
  await clickText('[role="dialog"][aria-label="Clear findings"] button', "Clear findings");
  await waitText("All findings cleared.");
  await page.waitForFunction(() => document.body.innerText.includes("No findings."));
  assert.deepEqual((await call("get_scan_results", {})).ok, []);
  assert.deepEqual(pageErrors, []);
});

test("a stored scan is deleted after a confirmation", async () => {
  await open("history");
  await page.waitForSelector('[data-test="history"] tbody tr');
  await page.click('[data-test="history"] tbody tr button[aria-label^="Delete the scan"]');
  await clickText('[data-test="history"] button', "Confirm delete");
  await waitText("Scan deleted.");
  await page.waitForFunction(() => document.body.innerText.includes("No scans yet."));
  assert.deepEqual((await call("get_scan_history", {})).ok, []);
});
