import { test } from "node:test";
import assert from "node:assert/strict";
import { DIRECT, GLOBAL, applyDetail, normalizeChoice, preparing, proxyChoiceArg, rejected, routeOptions, succeeded } from "../src/update.js";

const profiles = [{ id: "p1", name: "office", protocol: "http", host: "10.0.0.1", port: 3128 }];

test("the route picker offers direct, the default policy and each proxy profile", () => {
  assert.deepEqual(routeOptions(profiles).map((o) => o.label),
    ["Direct (No Proxy) (Recommended)", "Default Network Policy", "office (http://10.0.0.1:3128)"]);
  const cases = [[DIRECT, DIRECT], [GLOBAL, GLOBAL], ["p1", "p1"], ["gone", DIRECT], [null, DIRECT], ["", DIRECT]];
  for (const [stored, picked] of cases) assert.equal(normalizeChoice(stored, profiles), picked, String(stored));
  assert.deepEqual([proxyChoiceArg(GLOBAL), proxyChoiceArg(DIRECT), proxyChoiceArg("p1")], [null, DIRECT, "p1"]);
});

test("the outcome texts of a download", () => {
  assert.deepEqual(preparing(), { progress: 0, stage: "preparing", message: "Preparing download...", total: null });
  assert.equal(succeeded(preparing()).message, "Installer launched. Continue in the installer window.");
  assert.equal(succeeded(preparing()).progress, 100);
  const cases = [["Download Canceled By User", "canceled", "Download canceled."],
    ["No update download URL provided", "failed", "Update failed: No update download URL provided"],
    ["  ", "failed", "Update failed."]];
  for (const [error, stage, message] of cases) assert.deepEqual([rejected({}, error).stage, rejected({}, error).message], [stage, message]);
});

test("progress details are folded in, limited and kept where blank", () => {
  let s = preparing();
  s = applyDetail(s, { stage: "downloading", progress: 140, downloaded_bytes: 10, total_bytes: 100, message: "Downloading" });
  assert.deepEqual(s, { progress: 100, stage: "downloading", message: "Downloading", downloaded: 10, total: 100 });
  s = applyDetail(s, { stage: " ", progress: -5, total_bytes: 0, message: "" });
  assert.deepEqual([s.stage, s.progress, s.total, s.message], ["downloading", 0, null, "Downloading"]);
});
