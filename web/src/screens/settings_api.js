// The local API: bind host, port, TLS and the access token, each saved as
// its setting. The server reads them when the application starts.
import { invoke } from "../bridge.js";
import { tlsEnabled } from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SecretInput, SectionHead, useLoadedForm } from "./settings_parts.js";

const KEYS = ["api_bind_host", "api_port", "api_tls_enabled", "api_access_token"];

export function ApiSection() {
  const reads = KEYS.map((key) => useCommand("get_setting", { key }, []));
  const failed = reads.find((r) => r.error)?.error ?? null;
  const loaded = reads.every((r) => typeof r.data === "string") ? reads.map((r) => r.data) : undefined;
  const [form, setForm] = useLoadedForm(loaded, ([host, port, tls, token]) => ({
    host, port, tls: tlsEnabled(tls, host) ? "1" : "0", token,
  }));
  const [status, run] = useStatus();
  const [tokenStatus, runToken] = useStatus();
  if (!form) {
    return html`<section class="settings-section" id="settings-api" aria-labelledby="settings-api-title">
      <${SectionHead} id="settings-api" title="Local API" /><${Failed} error=${failed} /></section>`;
  }
  const set = (k) => (e) => setForm({ ...form, [k]: e.currentTarget.value });
  const save = (e) => {
    e.preventDefault();
    run(async () => {
      await invoke("save_setting", { key: "api_bind_host", value: form.host });
      await invoke("save_setting", { key: "api_port", value: form.port });
      await invoke("save_setting", { key: "api_tls_enabled", value: form.tls });
    }, "Local API settings saved. They take effect at the next start of the application.");
  };
  const saveToken = (e) => {
    e.preventDefault();
    runToken(() => invoke("save_setting", { key: "api_access_token", value: form.token }),
      "Access token saved. It takes effect at the next start of the application.");
  };
  return html`<section class="settings-section" id="settings-api" aria-labelledby="settings-api-title">
    <${SectionHead} id="settings-api" title="Local API" />
    <div class="columns"><div>
      <form onSubmit=${save} aria-label="Local API address">
        <${Field} label="Bind host (127.0.0.1 keeps the API on this computer)"><input name="api-host" value=${form.host} onInput=${set("host")} /><//>
        <${Field} label="Port"><input name="api-port" inputmode="numeric" value=${form.port} onInput=${set("port")} /><//>
        <${Field} label="Connection"><select name="api-tls" value=${form.tls} onChange=${set("tls")}>
          <option value="1">HTTPS with a self-signed certificate</option><option value="0">Plain HTTP</option></select><//>
        <button type="submit">Save address</button>
      </form>
      <${Status} status=${status} />
    </div><div>
      <form onSubmit=${saveToken} aria-label="Local API access token">
        <${Field} label="Access token (sent as a bearer token by API clients)"><${SecretInput} name="api-token" label="access token"
          value=${form.token} onInput=${set("token")} /><//>
        <button type="submit">Save token</button>
      </form>
      <${Status} status=${tokenStatus} />
    </div></div>
  </section>`;
}
