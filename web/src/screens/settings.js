// Settings: general, network, local API, proxy profiles and notification channels.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";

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
