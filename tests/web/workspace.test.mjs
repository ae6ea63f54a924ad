// The governance, monitor, AI and support screens in headless Chromium
// against the real program's stdio bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { call, fill, open, page, pageErrors, shot, text, useHarness, waitText } from "./harness.mjs";

// Stand-ins first on the program's PATH: a GPU tool with one idle A100, and
// openers that open nothing.
const tools = mkdtempSync(join(tmpdir(), "ovt-web-tools-"));
const script = (name, body) => { writeFileSync(join(tools, name), `#!/bin/sh\n${body}\n`); chmodSync(join(tools, name), 0o755); };
script("nvidia-smi", 'echo "0, NVIDIA A100-SXM4-80GB, 10, 15000, 16000, 250, 61"');
script("xdg-open", "exit 0");
script("open", "exit 0");
process.env.PATH = `${tools}:${process.env.PATH}`;

useHarness();

const setDemo = async (on) => {
  if ((await page.$eval('input[name="demo-mode"]', (e) => e.checked)) !== on) await page.click('input[name="demo-mode"]');
};
const tab = async (id) => {
  await page.click(`button[data-tab="${id}"]`);
  await page.waitForSelector(`button[data-tab="${id}"][aria-selected="true"]`);
};
const inner = (selector) => page.$eval(selector, (e) => e.innerText);
const waitIn = (selector, needle) =>
  page.waitForFunction((s, n) => document.querySelector(s)?.innerText.includes(n), {}, selector, needle);

test("governance statistics follow the chosen window in demo mode", async () => {
  await setDemo(true);
  await open("governance");
  await page.waitForSelector('[data-test="gov-scorecard"]');
  assert.match(await inner('[data-test="gov-scorecard"]'), /Identified savings\s+\$[\d,]+\.\d\d/);
  await page.waitForSelector('[data-test="gov-providers"] tbody tr');
  await page.waitForSelector(".chart canvas");
  const stats = await call("get_governance_stats", { windowDays: 7, demoMode: true });
  await page.click('button[data-window="7"]');
  await page.waitForSelector('button[data-window="7"][aria-checked="true"]');
  await waitIn('[data-test="gov-scorecard"]', `Scan runs\n${stats.ok.scorecard.scan_runs}`);
  await shot("workspace-governance");
});

test("an org unit and an owner are created, listed, and the forms say what they refuse", async () => {
  await open("governance");
  await tab("people");
  await fill('input[name="org-id"]', "platform");
  await fill('input[name="org-name"]', "   ");
  await page.click('form[aria-label="Save an org unit"] button[type="submit"]');
  await waitText("id and name are required");
  await fill('input[name="org-name"]', "Platform Team");
  await page.click('form[aria-label="Save an org unit"] button[type="submit"]');
  await waitText("Org unit saved.");
  await waitIn('[data-test="org-units"]', "Platform Team");

  await fill('input[name="owner-id"]', "alice");
  await fill('input[name="owner-name"]', "Alice Example");
  await fill('input[name="owner-email"]', "alice@example.test");
  await page.select('select[name="owner-org"]', "platform");
  await page.select('select[name="owner-role"]', "manager");
  await page.click('form[aria-label="Save an owner"] button[type="submit"]');
  await waitText("Owner saved.");
  await waitIn('[data-test="owners"]', "Alice Example");
  const row = await inner('[data-test="owners"] tbody tr');
  assert.match(row, /alice@example\.test/);
  assert.match(row, /Platform Team/);
  assert.match(row, /manager/);
  const stored = await call("list_finding_owner_records", {});
  assert.deepEqual(stored.ok.map((o) => [o.id, o.org_unit_id, o.role, o.is_active]), [["alice", "platform", "manager", true]]);
  await shot("workspace-governance-people");
});

test("a finding is assigned, shows in the lifecycle views and goes into a handoff pack", async () => {
  const scan = await call("run_scan", { demoMode: true, includeKubernetes: false, includeAiRuntime: false });
  assert.ok(Array.isArray(scan.ok) && scan.ok.length > 0, JSON.stringify(scan));
  const target = scan.ok[0];
  await open("dashboard");
  await open("governance");
  await tab("findings");
  await page.waitForSelector('[data-test="enriched"] tbody tr');
  await page.click(`input[aria-label="Select ${target.id}"]`);
  await page.select('select[name="assign-owner"]', "alice");
  await page.click("::-p-text(Assign owner)");
  await waitText("Assigned 1 findings to alice.");
  await waitIn('[data-test="enriched"]', "assigned");

  await page.click("::-p-text(Create Handoff Pack)");
  await page.waitForFunction(() => /Handoff pack handoff_selected_\S+ created for 1 findings\./.test(document.body.innerText));
  await waitIn('[data-test="packages"]', "1 findings");
  await page.click('[data-test="packages"] button[aria-label^="Open"]');
  await page.waitForSelector('[data-test="package-detail"]');
  const detail = await inner('[data-test="package-detail"]');
  assert.match(detail, /Orvanta Hub Handoff Pack/);
  assert.match(detail, /Owners: alice/);
  assert.match(detail, /Sensitive fields: masked/);
  const listed = await call("list_handoff_package_records", {});
  const stored = await call("get_handoff_package_record", { packageId: listed.ok[0].package_id });
  const csv = stored.ok.findings_csv;
  assert.ok(csv.startsWith("\uFEFFResource ID,Provider,Account,"), csv.slice(0, 40));
  assert.ok(!csv.includes(target.id) && csv.includes(target.id.slice(-6)), "the owner audience masks resource ids by default");
  assert.equal(stored.ok.manifest_json.scope.type, "selected");
  await shot("workspace-governance-findings");

  await tab("lifecycle");
  await waitIn('[data-test="lifecycle"]', target.id);
  await waitIn('[data-test="org-summary"]', "Platform Team");

  // An owner with an open finding cannot leave without a transfer: the command says so.
  await tab("people");
  await page.click('button[aria-label="Deactivate Alice Example"]');
  await page.click('form[aria-label="Deactivate an owner"] button[type="submit"]');
  await waitText("owner has open findings; transfer_to_owner_id is required before deactivation");
});

test("the monitor shows its series and metrics as charts and tables", async () => {
  await setDemo(true);
  await open("monitor");
  await page.waitForSelector('[data-test="monitor-latest"]');
  await page.waitForSelector('[data-test="metrics"] tbody tr');
  assert.equal(await page.$$eval(".chart canvas", (c) => c.length), 2);
  await page.click('button[data-window="latest"]');
  await page.waitForSelector('button[data-window="latest"][aria-checked="true"]');
  await waitIn('[data-test="monitor-latest"]', "Collections shown\n24");
  assert.ok(!(await text()).includes('"collected_at"'), "no raw JSON on the screen");
  await shot("workspace-monitor");
});

test("the analyst summarises, drills down and answers a question", async () => {
  await open("ai");
  await page.waitForSelector('[data-test="analyst-provider"] tbody tr');
  assert.match(await inner('[data-test="analyst-summary"]'), /current findings/);
  const top = await inner('[data-test="analyst-provider"] tbody tr td');
  await page.click('[data-test="analyst-provider"] tbody tr button');
  await page.waitForSelector('[data-test="drilldown"]');
  assert.match(await inner('[data-test="drilldown"] h3'), new RegExp(top));
  await fill('input[name="analyst-question"]', "Which provider has the most waste?");
  await page.click('form[aria-label="Ask the local analyst"] button[type="submit"]');
  await page.waitForSelector('[data-test="analyst-answer"]');
  assert.match(await inner('[data-test="analyst-answer"] h4'), new RegExp(`^Top provider: ${top}$`));
  await fill('input[name="analyst-window"]', "500");
  await page.click('form[aria-label="AI settings"] button[type="submit"]');
  await waitText("Analyst window set to 365 days.");
  await shot("workspace-ai");
});

test("the AI device scan lists the GPU findings and keeps the demo scan apart", async () => {
  await open("ai");
  await page.click('[data-test="gpu-scan"]');
  await page.waitForSelector('[data-test="gpu-none"]', { timeout: 60000 });
  await setDemo(false);
  await page.click('[data-test="gpu-scan"]');
  await page.waitForSelector('[data-test="gpu-findings"] tbody tr', { timeout: 60000 });
  const rows = await page.$$eval('[data-test="gpu-findings"] tbody tr', (r) => r.map((x) => x.innerText));
  assert.deepEqual(rows.map((r) => r.split("\t")[0]), ["ai/0/idle", "ai/0/memory-stranded", "ai/0/power-inefficient"]);
  assert.match(rows[0], /\$630\.00/);
  await shot("workspace-ai-devices");
});

test("feedback is kept in storage and the setting, and the snapshot counts it", async () => {
  await open("support");
  await page.waitForSelector('[data-test="feedback-count"]');
  const before = Number(await inner('[data-test="feedback-count"]'));
  await fill('textarea[name="feedback-message"]', "The monitor chart reads well.");
  await page.click('form[aria-label="Send feedback"] button[type="submit"]');
  await waitText("Thank you: your feedback was saved.");
  await waitIn('[data-test="feedback-count"]', String(before + 1));
  const kept = JSON.parse(await page.evaluate(() => window.localStorage.getItem("ovt_feedback_history")));
  const setting = JSON.parse((await call("get_setting", { key: "feedback_history_json" })).ok);
  assert.deepEqual(setting, kept);
  assert.equal(kept.at(-1).message, "The monitor chart reads well.");
  await waitIn('[data-test="feedback-history"]', "The monitor chart reads well.");
  await page.click("::-p-text(Save snapshot)");
  await page.waitForFunction(() => /Snapshot saved to \S+orvanta-support-snapshot-\d+\.json\./.test(document.body.innerText));
  assert.ok(await page.$('a[href="console.html"]'));
  await shot("workspace-support");
  assert.deepEqual(pageErrors, []);
});
