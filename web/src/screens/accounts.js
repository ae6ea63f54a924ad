// AWS profiles, cloud accounts and the import of accounts found on this machine.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { isMasked } from "../format.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { PROVIDERS } from "./shared.js";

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
