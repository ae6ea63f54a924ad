// The screens in headless Chromium against the real program's stdio bridge:
// every call the page makes goes through `window.ovt`, as in the window.
// Environment: OVT_PROGRAM (the program), OVT_WEB_DIST (the built front end),
// OVT_WEB_MODULES (the front end's node_modules), OVT_ARTIFACTS (screenshots).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const CHROMIUM = "/usr/bin/chromium";
const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is not installed (scripts/bootstrap installs Debian's chromium)`);
  process.exit(77);
}

const SECRET = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
const TOKEN = "hz-token-5bd1e7a9c04f";
const PROXY_PASSWORD = "proxy-pw-83f2";

let home, program, server, browser, page, baseUrl;
const pending = new Map();
let nextId = 1;
const pageErrors = [];
const consoleText = [];

function startProgram() {
  home = mkdtempSync(join(tmpdir(), "ovt-web-"));
  for (const d of ["home", "config", "data", "cache", "state"]) mkdirSync(join(home, d));
  // The local API listens on loopback and a free port, never on the default 0.0.0.0:9123.
  const store = join(home, "data", "com.orvanta.hub");
  mkdirSync(store, { mode: 0o700 });
  execFileSync("python3", ["-c",
    "import sqlite3, sys\n" +
    "c = sqlite3.connect(sys.argv[1])\n" +
    "c.execute('CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)')\n" +
    "c.executemany('INSERT OR REPLACE INTO settings VALUES (?, ?)', [('api_bind_host', '127.0.0.1'), ('api_port', '0')])\n" +
    "c.commit()\n", join(store, "ovt_pro.db")]);
  program = spawn(env("OVT_PROGRAM"), ["--stdio-bridge"], {
    env: {
      PATH: process.env.PATH, LANG: "C.UTF-8", HOME: join(home, "home"), XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_STATE_HOME: join(home, "state"),
      OVT_LOG_PATH: join(home, "state", "orvanta.log"), DISPLAY: "", WAYLAND_DISPLAY: "",
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  createInterface({ input: program.stdout }).on("line", (line) => {
    let msg;
    try { msg = JSON.parse(line); } catch { return; }
    if ("event" in msg) {
      page?.evaluate((e, p) => window.__ovtEmit && window.__ovtEmit(e, p), msg.event, msg.payload ?? null).catch(() => {});
    } else if (pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    }
  });
}

function call(cmd, args) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, (msg) => resolve("err" in msg ? { err: String(msg.err) } : { ok: msg.ok ?? null }));
    program.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
  });
}

function serve(dir) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "") || "index.html";
    const file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file)) { res.writeHead(404).end(); return; }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}/`)));
}

// The same shape the window gives the page.
function bridgeShim() {
  const listeners = new Map();
  const invoke = (cmd, args) => window.__bridgeInvoke(String(cmd), args === undefined ? {} : args)
    .then((r) => ("err" in r ? Promise.reject(r.err) : r.ok));
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event).delete(callback);
  };
  window.__ovtEmit = (event, payload) => {
    for (const cb of [...(listeners.get(event) || []), ...(listeners.get("*") || [])]) cb(payload, event);
  };
  window.ovt = Object.freeze({ invoke, listen, commands: Object.freeze([]) });
}

const artifacts = () => {
  const dir = env("OVT_ARTIFACTS");
  mkdirSync(dir, { recursive: true });
  return dir;
};

async function open(screen) {
  await page.click(`button[data-screen="${screen}"]`);
  await page.waitForSelector(`button[data-screen="${screen}"][aria-current="page"]`);
}

const text = () => page.evaluate(() => document.body.innerText);
const waitText = (needle, timeout = 20000) =>
  page.waitForFunction((n) => document.body.innerText.includes(n), { timeout }, needle);
const shot = (name) => page.screenshot({ path: join(artifacts(), `${name}.png`) });

async function fill(selector, value) {
  await page.click(selector, { clickCount: 3 });
  await page.type(selector, value);
}

before(async () => {
  const require = createRequire(join(env("OVT_WEB_MODULES"), "..", "package.json"));
  const puppeteer = (await import(pathToFileURL(require.resolve("puppeteer-core")).href)).default;
  startProgram();
  baseUrl = await serve(normalize(env("OVT_WEB_DIST")));
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: join(home, "chromium"),
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
  page = await browser.newPage();
  page.setDefaultTimeout(20000);
  await page.setViewport({ width: 1280, height: 800 });
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => consoleText.push(m.text()));
  await page.exposeFunction("__bridgeInvoke", call);
  await page.evaluateOnNewDocument(bridgeShim);
  await page.goto(baseUrl, { waitUntil: "load" });
  await page.waitForSelector('body[data-bridge="ready"]');
});

after(async () => {
  await browser?.close();
  server?.close();
  if (program) { program.stdin.end(); await new Promise((r) => { program.once("exit", r); setTimeout(r, 5000); }); program.kill(); }
  if (home) rmSync(home, { recursive: true, force: true });
});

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
