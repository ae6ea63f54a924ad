// Network settings: the global proxy route with its test, and the proxy
// profiles (add, edit, test, delete). A stored proxy password never comes
// back from the program; an empty password field keeps it.
import { useState } from "preact/hooks";
import { errorText, invoke } from "../bridge.js";
import { withoutProxy } from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { ProxyTestResult, SecretInput, SectionHead, useLoadedForm } from "./settings_parts.js";

const MODES = [["none", "No proxy (direct)"], ["system", "System proxy settings"], ["custom", "Custom proxy address"]];

// Runs a proxy test and keeps its answer, the pass text or the rejection.
function useProxyTest() {
  const [result, setResult] = useState(null);
  const test = async (title, args) => {
    setResult({ title, text: "Testing…", busy: true });
    try {
      setResult({ title, text: String(await invoke("test_proxy_connection", args)) });
    } catch (e) {
      setResult({ title, text: errorText(e) });
    }
  };
  return [result, test];
}

function GlobalProxy() {
  const mode = useCommand("get_setting", { key: "proxy_mode" }, []);
  const url = useCommand("get_setting", { key: "proxy_url" }, []);
  const loaded = mode.data !== undefined && url.data !== undefined ? { mode: mode.data, url: url.data } : undefined;
  const [form, setForm] = useLoadedForm(loaded, (v) => ({ mode: String(v.mode) === "" ? "system" : String(v.mode), url: v.url }));
  const [status, run] = useStatus();
  const [result, test] = useProxyTest();
  if (!form) return html`<div><h4>Global proxy</h4><${Failed} error=${mode.error ?? url.error} /></div>`;
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      await invoke("save_setting", { key: "proxy_mode", value: form.mode });
      await invoke("save_setting", { key: "proxy_url", value: form.url });
      await invoke("apply_proxy_settings", {});
    }, "Proxy settings saved and applied.");
  };
  return html`<div>
    <h4>Global proxy</h4>
    <form onSubmit=${save} aria-label="Global proxy">
      <${Field} label="Proxy mode"><select name="proxy-mode" value=${form.mode} onChange=${(e) => setForm({ ...form, mode: e.currentTarget.value })}>
        ${MODES.map(([v, l]) => html`<option key=${v} value=${v}>${l}</option>`)}
        ${!MODES.some(([v]) => v === form.mode) && html`<option value=${form.mode}>${form.mode}</option>`}</select><//>
      <${Field} label="Proxy address (such as http://127.0.0.1:7890)"><${SecretInput} name="proxy-url" label="proxy address" value=${form.url}
        onInput=${(e) => setForm({ ...form, url: e.currentTarget.value })} /><//>
      <div class="buttons"><button type="submit">Save and apply</button>
        <button type="button" class="secondary" onClick=${() => test("Global proxy as entered", { proxyMode: form.mode, proxyUrl: form.url })}>Test connection</button></div>
    </form>
    <${Status} status=${status} /><${ProxyTestResult} result=${result} />
  </div>`;
}

const blank = { id: null, name: "", protocol: "http", host: "", port: "8080", authUsername: "", authPassword: "", hasPassword: false };

function ProxyProfiles({ proxies, refresh }) {
  const [status, run] = useStatus();
  const [px, setPx] = useState(blank);
  const [result, test] = useProxyTest();
  const list = Array.isArray(proxies.data) ? proxies.data : [];
  const editing = px.id !== null;
  const save = async (e) => {
    e.preventDefault();
    const port = Number.parseInt(px.port, 10);
    if (!/^\s*\d+\s*$/.test(px.port) || !Number.isInteger(port)) { run(() => Promise.reject("The port must be a whole number.")); return; }
    const args = { name: px.name, protocol: px.protocol, host: px.host, port };
    if (editing) args.id = px.id;
    if (px.authUsername.trim()) args.authUsername = px.authUsername;
    // Left empty, the stored password stays as it is.
    if (px.authPassword) args.authPassword = px.authPassword;
    const r = await run(() => invoke("save_proxy_profile", args), "Proxy profile saved.");
    if (r.ok) { setPx(blank); refresh(); }
  };
  const edit = (x) => setPx({ id: x.id, name: x.name, protocol: x.protocol, host: x.host, port: String(x.port),
    authUsername: x.auth_username ?? "", authPassword: "", hasPassword: x.has_auth_password });
  const remove = (x) => run(async () => {
    await invoke("delete_proxy_profile", { id: x.id });
    // Accounts routed through the profile lose that route.
    const next = withoutProxy(await invoke("get_setting", { key: "account_proxy_assignments" }), x.id);
    if (next !== null) await invoke("save_setting", { key: "account_proxy_assignments", value: next });
  }, `Proxy profile ${x.name} deleted.`).then((r) => { if (r.ok && px.id === x.id) setPx(blank); refresh(); });
  const set = (k) => (e) => setPx({ ...px, [k]: e.currentTarget.value });
  return html`<div>
    <h4>Proxy profiles</h4><${Failed} error=${proxies.error} />
    ${list.length === 0 && !proxies.error && html`<p class="muted">No proxy profiles yet.</p>`}
    <ul class="plain items" data-test="proxies">${list.map((x) => html`<li key=${x.id}>
      <span><b>${x.name}</b> ${x.protocol}://${x.host}:${x.port} ${x.auth_username ? `· user ${x.auth_username}` : ""} ${x.has_auth_password ? "· password set" : ""}</span>
      <span class="buttons"><button class="secondary small" onClick=${() => edit(x)} aria-label=${`Edit ${x.name}`}>Edit</button>
        <button class="secondary small" onClick=${() => test(`Profile ${x.name}`, { proxyMode: "custom", proxyUrl: null, proxyProfileId: x.id })} aria-label=${`Test ${x.name}`}>Test</button>
        <button class="secondary small" onClick=${() => remove(x)} aria-label=${`Delete ${x.name}`}>Delete</button></span></li>`)}</ul>
    <${ProxyTestResult} result=${result} />
    <form onSubmit=${save} aria-label=${editing ? "Edit a proxy profile" : "Add a proxy profile"}>
      <h4>${editing ? `Edit ${px.name || "proxy profile"}` : "New proxy profile"}</h4>
      <div class="grid2">
        <${Field} label="Name"><input name="proxy-name" required value=${px.name} onInput=${set("name")} /><//>
        <${Field} label="Protocol"><select name="proxy-protocol" value=${px.protocol} onChange=${set("protocol")}>${["http", "https", "socks5", "socks5h"].map((x) => html`<option key=${x} value=${x}>${x}</option>`)}</select><//>
        <${Field} label="Host"><input name="proxy-host" required value=${px.host} onInput=${set("host")} /><//>
        <${Field} label="Port"><input name="proxy-port" inputmode="numeric" required value=${px.port} onInput=${set("port")} /><//>
        <${Field} label="User name"><input name="proxy-user" autocomplete="off" value=${px.authUsername} onInput=${set("authUsername")} /><//>
        <${Field} label="Password"><input name="proxy-password" type="password" autocomplete="off" value=${px.authPassword}
          placeholder=${editing && px.hasPassword ? "Stored password kept" : ""} onInput=${set("authPassword")} /><//>
      </div>
      ${editing && px.hasPassword && html`<p class="muted">Leave the password empty to keep the stored one; it needs the user name.</p>`}
      <div class="buttons"><button type="submit">Save proxy profile</button>
        ${editing && html`<button type="button" class="secondary" onClick=${() => setPx(blank)}>Cancel</button>`}</div>
    </form>
    <${Status} status=${status} />
  </div>`;
}

export function NetworkSection({ proxies, refresh }) {
  return html`<section class="settings-section" id="settings-network" aria-labelledby="settings-network-title">
    <${SectionHead} id="settings-network" title="Network" />
    <div class="columns"><${GlobalProxy} /><${ProxyProfiles} proxies=${proxies} refresh=${refresh} /></div>
  </section>`;
}
