// Drives the front end in headless Chromium against the real program's stdio
// bridge: every call the page makes goes through `window.ovt`, as in the window.
// Environment: OVT_PROGRAM (the program), OVT_WEB_DIST (the built front end),
// OVT_WEB_MODULES (the front end's node_modules), OVT_ARTIFACTS (screenshots).
import { before, after } from "node:test";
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

let home, program, server, browser, baseUrl;
export let page;
const pending = new Map();
let nextId = 1;
export const pageErrors = [];
export const consoleText = [];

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

export function call(cmd, args) {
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

export async function open(screen) {
  await page.click(`button[data-screen="${screen}"]`);
  await page.waitForSelector(`button[data-screen="${screen}"][aria-current="page"]`);
}

export const text = () => page.evaluate(() => document.body.innerText);
export const waitText = (needle, timeout = 20000) =>
  page.waitForFunction((n) => document.body.innerText.includes(n), { timeout }, needle);
export const shot = (name) => page.screenshot({ path: join(artifacts(), `${name}.png`) });

export async function fill(selector, value) {
  await page.click(selector, { clickCount: 3 });
  await page.type(selector, value);
}

// Registers the start and stop of the program, the file server and the browser
// for the calling test file.
export function useHarness() {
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
}
