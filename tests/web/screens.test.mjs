// The screens in headless Chromium against the real program's stdio bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { call, consoleText, fill, open, page, pageErrors, shot, text, useHarness, waitText } from "./harness.mjs";

const SECRET = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
const TOKEN = "hz-token-5bd1e7a9c04f";
const PROXY_PASSWORD = "proxy-pw-83f2";

useHarness();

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
