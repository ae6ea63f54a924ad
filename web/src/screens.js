// The application's screens. Every call goes through the bridge module and
// every rejection text is shown as it is.
import { useEffect, useMemo, useState } from "preact/hooks";
import { invoke, listen } from "./bridge.js";
import { CURRENCIES, currencyOf, formatDate, formatMoney, formatPercent, isMasked, progressPercent } from "./format.js";
import { Chart, Failed, Field, Status, html, useCommand, useStatus } from "./ui.js";

const PROVIDERS = ["aws", "azure", "gcp", "digitalocean", "linode", "vultr", "hetzner", "civo", "scaleway", "ovh",
  "upcloud", "gcore", "contabo", "ionos", "equinix", "exoscale", "leaseweb", "openstack", "rackspace", "oracle",
  "alibaba", "tencent", "huawei", "ibm", "cloudflare"];

const value = (set) => (e) => set(e.currentTarget.value);

const sumCost = (findings) => findings.reduce((s, f) => s + (f.estimated_monthly_cost || 0), 0);

// The findings shown: in demo mode those of the last demo scan, otherwise the
// stored current findings.
function useFindings(ctx) {
  const results = useCommand("get_scan_results", {}, [ctx.tick]);
  if (ctx.demo && ctx.lastScan) return { findings: ctx.lastScan, error: null };
  return { findings: Array.isArray(results.data) ? results.data : [], error: results.error };
}

function byProvider(findings) {
  const totals = new Map();
  for (const f of findings) totals.set(f.provider, (totals.get(f.provider) ?? 0) + (f.estimated_monthly_cost || 0));
  return [...totals.entries()].sort((a, b) => b[1] - a[1]);
}

export function FindingsTable({ findings, currency, onPick }) {
  if (!findings.length) return html`<p class="muted">No findings.</p>`;
  return html`<table class="findings">
    <thead><tr><th>Provider</th><th>Type</th><th>Resource</th><th>Region</th><th>Details</th><th class="num">Monthly cost</th></tr></thead>
    <tbody>${findings.map((f) => html`<tr key=${f.provider + f.id}>
      <td>${f.provider}</td><td>${f.resource_type}</td>
      <td>${onPick ? html`<button class="link" onClick=${() => onPick(f)}>${f.id}</button>` : f.id}</td>
      <td>${f.region}</td><td>${f.details}</td>
      <td class="num">${formatMoney(f.estimated_monthly_cost, currency)}</td></tr>`)}</tbody></table>`;
}

export function Dashboard({ ctx }) {
  const stats = useCommand("get_dashboard_stats", { demoMode: ctx.demo }, [ctx.demo, ctx.tick]);
  const results = useFindings(ctx);
  const findings = results.findings;
  const providers = useMemo(() => byProvider(findings), [findings]);
  const total = sumCost(findings);
  const history = stats.data?.history ?? [];
  return html`<section>
    <h2>Dashboard</h2>
    <div class="cards">
      <div class="card"><span>Potential monthly savings</span><strong data-test="total">${formatMoney(stats.data?.total_savings ?? total, ctx.currency)}</strong></div>
      <div class="card"><span>Wasted resources</span><strong>${stats.data?.wasted_resource_count ?? findings.length}</strong></div>
      <div class="card"><span>Cleanups</span><strong>${stats.data?.cleanup_count ?? 0}</strong></div>
    </div>
    <${Failed} error=${stats.error} /><${Failed} error=${results.error} />
    ${providers.length > 0 && html`<${Chart} title="Monthly cost by provider" bars
        data=${[providers.map((_, i) => i), providers.map((p) => p[1] * CURRENCIES[currencyOf(ctx.currency)].rate)]}
        xLabels=${providers.map((p) => p[0])} series=${[{ label: currencyOf(ctx.currency), stroke: "#2563eb" }]} />`}
    ${history.length > 0 && html`<${Chart} title="Saved over time"
        data=${[history.map((p) => p[0]), history.map((p) => p[1] * CURRENCIES[currencyOf(ctx.currency)].rate)]} series=${[{ label: "Saved", stroke: "#16a34a" }]} />`}
    <h3>Findings by type</h3>
    <ul class="plain">${Object.entries(findings.reduce((m, f) => ({ ...m, [f.resource_type]: (m[f.resource_type] ?? 0) + 1 }), {}))
      .map(([t, n]) => html`<li key=${t}>${t}: ${n}</li>`)}</ul>
  </section>`;
}

export function Scan({ ctx }) {
  const [progress, setProgress] = useState(null);
  const [status, run] = useStatus();
  const [kube, setKube] = useState(false);
  const [ai, setAi] = useState(false);
  const accounts = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const [picked, setPicked] = useState(null);
  useEffect(() => listen("scan-progress", (p) => setProgress(p)), []);
  const start = async () => {
    setProgress({ current: 0, total: 1, message: "Starting scan…", placeholder: true });
    const args = { demoMode: ctx.demo, includeKubernetes: kube, includeAiRuntime: ai };
    if (picked !== null) args.selectedAccounts = picked;
    const r = await run(() => invoke("run_scan", args), "Scan finished.");
    // A scan that announced no step leaves no bar behind.
    setProgress((p) => (p && p.placeholder ? null : p));
    if (r.ok) ctx.scanned(ctx.demo && Array.isArray(r.answer) ? r.answer : null);
  };
  const pct = progress ? progressPercent(progress.current, progress.total) : 0;
  const list = Array.isArray(accounts.data) ? accounts.data : [];
  return html`<section>
    <h2>Scan</h2>
    <fieldset><legend>Accounts</legend>
      <label class="check"><input type="checkbox" checked=${picked === null} onChange=${(e) => setPicked(e.currentTarget.checked ? null : [])} /> All stored accounts and the default AWS profile</label>
      ${picked !== null && list.map((a) => html`<label class="check" key=${a.id}><input type="checkbox" checked=${picked.includes(a.id)}
        onChange=${(e) => setPicked(e.currentTarget.checked ? [...picked, a.id] : picked.filter((x) => x !== a.id))} /> ${a.name} (${a.provider})</label>`)}
      <label class="check"><input type="checkbox" checked=${kube} onChange=${(e) => setKube(e.currentTarget.checked)} /> Include Kubernetes</label>
      <label class="check"><input type="checkbox" checked=${ai} onChange=${(e) => setAi(e.currentTarget.checked)} /> Include AI devices (GPU)</label>
    </fieldset>
    <button onClick=${start} disabled=${status?.busy}>${ctx.demo ? "Run demo scan" : "Run scan"}</button>
    ${progress && html`<div class="progress"><progress max="100" value=${pct} aria-label="Scan progress"></progress>
      <span>${pct}%</span> <span class="muted">${progress.message}</span></div>`}
    <${Status} status=${status} />
    ${ctx.lastScan && html`<h3>Findings of this scan</h3>
      <p>Total: <strong data-test="scan-total">${formatMoney(sumCost(ctx.lastScan), ctx.currency)}</strong> per month, ${ctx.lastScan.length} findings</p>
      <${FindingsTable} findings=${ctx.lastScan} currency=${ctx.currency} />`}
  </section>`;
}

export function Resources({ ctx }) {
  const results = useFindings(ctx);
  const [picked, setPicked] = useState(null);
  const [status, run] = useStatus();
  const findings = results.findings;
  const total = sumCost(findings);
  const cleanup = async () => {
    const r = await run(() => invoke("confirm_cleanup", { resources: [picked], demoMode: ctx.demo }), "Cleanup confirmed.");
    if (r.ok) { setPicked(null); ctx.refresh(); }
  };
  return html`<section>
    <h2>Resources</h2>
    <p>Total: <strong data-test="findings-total">${formatMoney(total, ctx.currency)}</strong> per month, ${findings.length} findings</p>
    <${Failed} error=${results.error} />
    <${FindingsTable} findings=${findings} currency=${ctx.currency} onPick=${setPicked} />
    ${picked && html`<div class="panel" role="dialog" aria-label="Finding">
      <h3>${picked.id}</h3><p>${picked.details}</p>
      <p>${picked.provider} · ${picked.region} · ${picked.action_type} · ${formatMoney(picked.estimated_monthly_cost, ctx.currency)}</p>
      <button onClick=${cleanup}>Confirm cleanup</button> <button class="secondary" onClick=${() => setPicked(null)}>Close</button>
    </div>`}
    <${Status} status=${status} />
  </section>`;
}

export function Accounts({ ctx }) {
  const aws = useCommand("list_aws_profiles", {}, [ctx.tick]);
  const cloud = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const [status, run] = useStatus();
  const [p, setP] = useState({ name: "", key: "", secret: "", region: "" });
  const [a, setA] = useState({ provider: "digitalocean", name: "", credentials: "" });
  const [candidates, setCandidates] = useState(null);
  const saveAws = async (e) => {
    e.preventDefault();
    const args = { name: p.name, key: p.key, secret: p.secret };
    if (p.region.trim()) args.region = p.region;
    const r = await run(() => invoke("save_aws_profile", args), "AWS profile saved.");
    if (r.ok) { setP({ name: "", key: "", secret: "", region: "" }); ctx.refresh(); }
  };
  const saveAccount = async (e) => {
    e.preventDefault();
    if (isMasked(a.credentials)) { run(() => Promise.reject("Enter the credentials again: a masked value is not sent.")); return; }
    const r = await run(() => invoke("save_cloud_profile", { provider: a.provider, name: a.name, credentials: a.credentials }), "Account saved.");
    if (r.ok) { setA({ ...a, name: "", credentials: "" }); ctx.refresh(); }
  };
  const test = () => run(() => invoke("test_connection", { provider: a.provider, credentials: a.credentials, silent: false }));
  const discover = async () => {
    const r = await run(() => invoke("discover_importable_cloud_accounts", {}), "Search finished.");
    if (r.ok) setCandidates(r.answer ?? []);
  };
  const importOne = async (c) => {
    const r = await run(() => invoke("save_cloud_profile", { provider: c.provider, name: c.name, credentials: c.credentials }), `Imported ${c.name}.`);
    if (r.ok) ctx.refresh();
  };
  const remove = (cmd, args) => run(() => invoke(cmd, args), "Deleted.").then(ctx.refresh);
  return html`<section>
    <h2>Accounts</h2>
    <div class="columns">
      <div>
        <h3>AWS profiles</h3><${Failed} error=${aws.error} />
        <ul class="plain" data-test="aws-profiles">${(aws.data ?? []).map((x) => html`<li key=${x.name}>
          <b>${x.name}</b> ${x.region} · ${x.auth_type} ${x.key && `· ${x.key}`} ${x.secret && `· ${x.secret}`}
          <button class="secondary small" onClick=${() => remove("delete_aws_profile", { name: x.name })} aria-label=${`Delete ${x.name}`}>Delete</button></li>`)}</ul>
        <form onSubmit=${saveAws} aria-label="Add an AWS profile">
          <${Field} label="Profile name"><input name="aws-name" required value=${p.name} onInput=${(e) => setP({ ...p, name: e.currentTarget.value })} /><//>
          <${Field} label="Access key id"><input name="aws-key" autocomplete="off" value=${p.key} onInput=${(e) => setP({ ...p, key: e.currentTarget.value })} /><//>
          <${Field} label="Secret access key"><input name="aws-secret" type="password" autocomplete="off" value=${p.secret} onInput=${(e) => setP({ ...p, secret: e.currentTarget.value })} /><//>
          <${Field} label="Region"><input name="aws-region" value=${p.region} onInput=${(e) => setP({ ...p, region: e.currentTarget.value })} /><//>
          <button type="submit">Save AWS profile</button>
        </form>
      </div>
      <div>
        <h3>Cloud accounts</h3><${Failed} error=${cloud.error} />
        <ul class="plain" data-test="accounts">${(cloud.data ?? []).map((x) => html`<li key=${x.id}><b>${x.name}</b> ${x.provider}
          <button class="secondary small" onClick=${() => remove("delete_cloud_profile", { id: x.id })} aria-label=${`Delete ${x.name}`}>Delete</button></li>`)}</ul>
        <form onSubmit=${saveAccount} aria-label="Add an account">
          <${Field} label="Provider"><select name="provider" value=${a.provider} onChange=${(e) => setA({ ...a, provider: e.currentTarget.value })}>
            ${PROVIDERS.map((x) => html`<option key=${x} value=${x}>${x}</option>`)}</select><//>
          <${Field} label="Account name"><input name="account-name" required value=${a.name} onInput=${(e) => setA({ ...a, name: e.currentTarget.value })} /><//>
          <${Field} label="Token or credentials (JSON)"><input name="credentials" type="password" autocomplete="off" required value=${a.credentials} onInput=${(e) => setA({ ...a, credentials: e.currentTarget.value })} /><//>
          <button type="submit">Save account</button> <button type="button" class="secondary" onClick=${test}>Test connection</button>
        </form>
        <h3>Import from this machine</h3>
        <button class="secondary" onClick=${discover}>Find accounts</button>
        ${candidates && (candidates.length ? html`<ul class="plain">${candidates.map((c) => html`<li key=${c.id}>${c.name} (${c.provider}, ${c.source})
          <button class="small" onClick=${() => importOne(c)}>Import</button></li>`)}</ul>` : html`<p class="muted">Nothing found.</p>`)}
      </div>
    </div>
    <${Status} status=${status} />
  </section>`;
}

export function History({ ctx }) {
  const history = useCommand("get_scan_history", {}, [ctx.tick]);
  const [status, run] = useStatus();
  return html`<section><h2>History</h2><${Failed} error=${history.error} />
    <table><thead><tr><th>When</th><th>Findings</th><th class="num">Savings</th><th></th></tr></thead>
    <tbody>${(history.data ?? []).map((h) => html`<tr key=${h.id}><td>${formatDate(h.scanned_at ?? h.created_at ?? h.timestamp)}</td>
      <td>${h.resources_found ?? h.findings ?? ""}</td><td class="num">${formatMoney(h.total_savings ?? h.total_waste, ctx.currency)}</td>
      <td><button class="secondary small" onClick=${() => run(() => invoke("delete_scan_history", { id: h.id }), "Deleted.").then(ctx.refresh)}>Delete</button></td></tr>`)}</tbody></table>
    <${Status} status=${status} /></section>`;
}

function Summary({ title, name, args, deps }) {
  const r = useCommand(name, args, deps);
  return html`<div><h3>${title}</h3><${Failed} error=${r.error} />
    ${r.data !== undefined && html`<pre class="output">${JSON.stringify(r.data, null, 2)}</pre>`}</div>`;
}

export function Governance({ ctx }) {
  return html`<section><h2>Governance</h2>
    <${Summary} title="Last 30 days" name="get_governance_stats" args=${{ windowDays: 30, demoMode: ctx.demo }} deps=${[ctx.demo, ctx.tick]} />
    <${Summary} title="Teams" name="list_org_unit_records" args=${{}} deps=${[ctx.tick]} />
    <${Summary} title="Owners" name="list_finding_owner_records" args=${{}} deps=${[ctx.tick]} /></section>`;
}

export function Monitor({ ctx }) {
  const r = useCommand("get_monitor_snapshots", { demoMode: ctx.demo, windowDays: 30 }, [ctx.demo, ctx.tick]);
  return html`<section><h2>Monitor</h2><${Failed} error=${r.error} />
    ${r.data !== undefined && html`<pre class="output">${JSON.stringify(r.data, null, 2)}</pre>`}</section>`;
}

export function Ai({ ctx }) {
  const [question, setQuestion] = useState("");
  const [status, run] = useStatus();
  const [answer, setAnswer] = useState(null);
  const ask = async (e) => {
    e.preventDefault();
    const r = await run(() => invoke("ask_ai_analyst_local", { question, windowDays: 30 }), "Answered.");
    if (r.ok) setAnswer(r.answer);
  };
  const deviceScan = async () => {
    const r = await run(() => invoke("run_scan", { demoMode: ctx.demo, includeKubernetes: false, includeAiRuntime: true, selectedAccounts: [] }), "Device scan finished.");
    if (r.ok) ctx.scanned(ctx.demo && Array.isArray(r.answer) ? r.answer : null);
  };
  return html`<section><h2>AI</h2>
    <${Summary} title="Analyst summary" name="get_ai_analyst_summary" args=${{ windowDays: 30 }} deps=${[ctx.tick]} />
    <form onSubmit=${ask}><${Field} label="Ask the local analyst"><input value=${question} onInput=${value(setQuestion)} /><//><button type="submit">Ask</button></form>
    ${answer !== null && html`<pre class="output">${JSON.stringify(answer, null, 2)}</pre>`}
    <h3>AI device scan</h3><button onClick=${deviceScan}>Scan GPU devices</button>
    <${Status} status=${status} /></section>`;
}

function SettingRow({ label, k, type = "text" }) {
  const r = useCommand("get_setting", { key: k }, []);
  const [v, setV] = useState(null);
  const [status, run] = useStatus();
  const shown = v ?? (typeof r.data === "string" ? r.data : "");
  return html`<form class="row" onSubmit=${(e) => { e.preventDefault(); run(() => invoke("save_setting", { key: k, value: shown }), "Saved."); }}>
    <${Field} label=${label}><input type=${type} autocomplete="off" value=${shown} onInput=${(e) => setV(e.currentTarget.value)} /><//>
    <button type="submit" class="small">Save</button><${Failed} error=${r.error} /><${Status} status=${status} /></form>`;
}

export function Settings({ ctx }) {
  const proxies = useCommand("list_proxy_profiles", {}, [ctx.tick]);
  const channels = useCommand("list_notification_channels", {}, [ctx.tick]);
  const role = useCommand("get_runtime_operator_role", {}, []);
  const [status, run] = useStatus();
  const blank = { name: "", protocol: "http", host: "", port: "8080", authUsername: "", authPassword: "" };
  const [px, setPx] = useState(blank);
  const saveProxy = async (e) => {
    e.preventDefault();
    const port = Number.parseInt(px.port, 10);
    if (!Number.isInteger(port)) { run(() => Promise.reject("The port must be a whole number.")); return; }
    const args = { name: px.name, protocol: px.protocol, host: px.host, port };
    if (px.authUsername.trim()) args.authUsername = px.authUsername;
    if (px.authPassword) args.authPassword = px.authPassword;
    const r = await run(() => invoke("save_proxy_profile", args), "Proxy profile saved.");
    if (r.ok) { setPx(blank); ctx.refresh(); }
  };
  const set = (k) => (e) => setPx({ ...px, [k]: e.currentTarget.value });
  return html`<section><h2>Settings</h2>
    <div class="columns"><div>
      <h3>General</h3>
      <form class="row" onSubmit=${(e) => e.preventDefault()}>
        <${Field} label="Currency"><select value=${ctx.currency} onChange=${(e) => { const c = e.currentTarget.value; run(() => invoke("save_setting", { key: "currency", value: c }), "Saved.").then(() => ctx.setCurrency(c)); }}>
          ${["USD", "EUR", "GBP", "CNY", "JPY"].map((c) => html`<option key=${c} value=${c}>${c}</option>`)}</select><//></form>
      <p>Operator role: ${role.data !== undefined ? JSON.stringify(role.data) : ""}</p><${Failed} error=${role.error} />
      <h3>Network</h3>
      <${SettingRow} label="Proxy mode (none, system or custom)" k="proxy_mode" />
      <${SettingRow} label="Proxy address" k="proxy_url" type="password" />
      <button class="secondary" onClick=${() => run(() => invoke("apply_proxy_settings", {}), "Proxy settings applied.")}>Apply proxy settings</button>
      <h3>Local API</h3>
      <${SettingRow} label="Access token" k="api_access_token" type="password" />
    </div><div>
      <h3>Proxy profiles</h3><${Failed} error=${proxies.error} />
      <ul class="plain" data-test="proxies">${(proxies.data ?? []).map((x) => html`<li key=${x.id}><b>${x.name}</b> ${x.protocol}://${x.host}:${x.port} ${x.has_auth_password ? "· password set" : ""}
        <button class="secondary small" onClick=${() => run(() => invoke("delete_proxy_profile", { id: x.id }), "Deleted.").then(ctx.refresh)}>Delete</button></li>`)}</ul>
      <form onSubmit=${saveProxy} aria-label="Add a proxy profile">
        <${Field} label="Name"><input name="proxy-name" required value=${px.name} onInput=${set("name")} /><//>
        <${Field} label="Protocol"><select name="proxy-protocol" value=${px.protocol} onChange=${set("protocol")}>${["http", "https", "socks5"].map((x) => html`<option value=${x}>${x}</option>`)}</select><//>
        <${Field} label="Host"><input name="proxy-host" required value=${px.host} onInput=${set("host")} /><//>
        <${Field} label="Port"><input name="proxy-port" inputmode="numeric" required value=${px.port} onInput=${set("port")} /><//>
        <${Field} label="User name"><input name="proxy-user" autocomplete="off" value=${px.authUsername} onInput=${set("authUsername")} /><//>
        <${Field} label="Password"><input name="proxy-password" type="password" autocomplete="off" value=${px.authPassword} onInput=${set("authPassword")} /><//>
        <button type="submit">Save proxy profile</button>
      </form>
      <h3>Notification channels</h3><${Failed} error=${channels.error} />
      <ul class="plain">${(channels.data ?? []).map((c) => html`<li key=${c.id}>${c.name} (${c.method})</li>`)}</ul>
    </div></div>
    <${Status} status=${status} /></section>`;
}

export function Support() {
  const snap = useCommand("get_support_snapshot", {}, []);
  return html`<section><h2>Support</h2><${Failed} error=${snap.error} />
    ${snap.data !== undefined && html`<pre class="output">${JSON.stringify(snap.data, null, 2)}</pre>`}
    <p><a href="console.html">Developer console</a></p></section>`;
}

export function Log() {
  const logs = useCommand("read_system_logs", {}, []);
  const records = logs.data?.records ?? [];
  return html`<section><h2>System log</h2><${Failed} error=${logs.error} />
    ${logs.data && html`<p class="muted" data-test="log-overview">${logs.data.overview.path} · ${logs.data.overview.exists ? `${logs.data.overview.total_lines} lines, ${logs.data.overview.error_lines} errors, updated ${formatDate(logs.data.overview.updated_at)}` : "no log file yet"}</p>`}
    <table class="log"><thead><tr><th>Line</th><th>Time</th><th>Level</th><th>Area</th><th>Message</th></tr></thead>
    <tbody>${records.slice(-300).reverse().map((r) => html`<tr key=${r.line_number} class=${r.level === "error" ? "bad" : ""}>
      <td>${r.line_number}</td><td>${r.timestamp ?? ""}</td><td>${r.level}</td><td>${r.area}</td><td>${r.message || r.raw}</td></tr>`)}</tbody></table>
    <button class="secondary" onClick=${logs.reload}>Reload</button></section>`;
}

