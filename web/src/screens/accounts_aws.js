// Local AWS profiles: the list with secrets masked, access-key and reference
// profiles, editing without resending the secret, and connection tests.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { isMasked } from "../format.js";
import { Failed, Field, html } from "../ui.js";
import { ProxyChoice, proxyArg } from "./shared.js";

const BLANK = { name: "", key: "", secret: "", region: "", keptSecret: "" };

// Credentials of an AWS connection test: typed keys, or a stored profile by name.
const keysCredentials = (key, secret) => JSON.stringify({ key: key.trim(), secret: secret.trim() });
const profileCredentials = (name) => JSON.stringify({ profile: name });

export function AwsProfiles({ ctx, profiles, proxies, run }) {
  const [p, setP] = useState(BLANK);
  const [ref, setRef] = useState({ name: "", region: "" });
  const [proxy, setProxy] = useState("");
  const [testRegion, setTestRegion] = useState("");
  const list = Array.isArray(profiles.data) ? profiles.data : [];
  const set = (k) => (e) => setP({ ...p, [k]: e.currentTarget.value });
  const editing = p.keptSecret !== "";

  const save = async (e) => {
    e.preventDefault();
    // An empty secret field of a listed profile keeps its stored secret: the
    // masked text goes back and the program keeps what it has.
    const secret = p.secret.trim() === "" && editing ? p.keptSecret : p.secret;
    if (isMasked(p.secret)) { run(() => Promise.reject("Enter the secret access key itself, not its masked form.")); return; }
    const args = { name: p.name.trim(), key: p.key.trim(), secret };
    if (p.region.trim()) args.region = p.region.trim();
    const r = await run(() => invoke("save_aws_profile", args), "AWS profile saved.");
    if (r.ok) { setP(BLANK); ctx.refresh(); }
  };
  const saveReference = async (e) => {
    e.preventDefault();
    const args = { name: ref.name.trim() };
    if (ref.region.trim()) args.region = ref.region.trim();
    const r = await run(() => invoke("save_aws_profile_reference", args), "AWS reference profile saved.");
    if (r.ok) { setRef({ name: "", region: "" }); ctx.refresh(); }
  };
  const testArgs = (credentials, region) => ({ provider: "aws", credentials, region: region.trim() || null, silent: false,
    proxyProfileId: proxyArg(proxy) });
  const testTyped = () => {
    if (p.secret.trim() === "") {
      run(() => Promise.reject(editing ? "Test the stored profile from the list, or enter its secret access key again."
        : "Enter the access key id and secret access key to test them."));
      return;
    }
    run(() => invoke("test_connection", testArgs(keysCredentials(p.key, p.secret), p.region)));
  };
  const testStored = (x) => run(() => invoke("test_connection", testArgs(profileCredentials(x.name), testRegion || x.region || "")));
  const edit = (x) => setP({ name: x.name, key: x.key, secret: "", region: x.region, keptSecret: x.secret || "" });
  const remove = (x) => run(() => invoke("delete_aws_profile", { name: x.name }), `Deleted ${x.name}.`).then(ctx.refresh);

  return html`<div>
    <h3>AWS profiles</h3><${Failed} error=${profiles.error} />
    ${list.length === 0 && !profiles.loading && !profiles.error && html`<p class="muted">No AWS profiles on this machine.</p>`}
    <ul class="plain records" data-test="aws-profiles">${list.map((x) => html`<li key=${x.name}>
      <div><b>${x.name}</b> <span class="muted">${x.region} · ${x.auth_type}</span>
        ${x.key && html` <span class="muted">· ${x.key}</span>`} ${x.secret && html` <span class="muted">· ${x.secret}</span>`}</div>
      <div class="actions">
        <button class="secondary small" onClick=${() => testStored(x)} aria-label=${`Test ${x.name}`}>Test</button>
        ${x.auth_type === "access_key" && html`<button class="secondary small" onClick=${() => edit(x)} aria-label=${`Edit ${x.name}`}>Edit</button>`}
        <button class="secondary small" onClick=${() => remove(x)} aria-label=${`Delete ${x.name}`}>Delete</button></div></li>`)}</ul>
    <div class="row">
      <${Field} label="Region of profile tests (optional)"><input name="aws-test-region" value=${testRegion} placeholder="the profile's region"
        onInput=${(e) => setTestRegion(e.currentTarget.value)} /><//>
      <${ProxyChoice} name="aws-test-proxy" value=${proxy} onChange=${setProxy} profiles=${proxies} label="Proxy of AWS tests" />
    </div>
    <form onSubmit=${save} aria-label="Add an AWS profile" class="panel">
      <h4>${editing ? `Edit ${p.name}` : "Access key profile"}</h4>
      <div class="grid2">
        <${Field} label="Profile name"><input name="aws-name" required value=${p.name} readOnly=${editing} onInput=${set("name")} /><//>
        <${Field} label="Access key id"><input name="aws-key" autocomplete="off" required value=${p.key} onInput=${set("key")} /><//>
        <${Field} label="Secret access key"><input name="aws-secret" type="password" autocomplete="off" required=${!editing}
          placeholder=${editing ? "Stored: leave empty to keep" : ""} value=${p.secret} onInput=${set("secret")} /><//>
        <${Field} label="Region (optional)"><input name="aws-region" value=${p.region} placeholder="us-east-1" onInput=${set("region")} /><//>
      </div>
      <button type="submit">Save AWS profile</button> <button type="button" class="secondary" onClick=${testTyped}>Test connection</button>
      ${editing && html` <button type="button" class="secondary" onClick=${() => setP(BLANK)}>Cancel</button>`}
    </form>
    <form onSubmit=${saveReference} aria-label="Add an AWS reference profile" class="panel">
      <h4>Reference profile</h4>
      <p class="muted">For a profile whose credentials come from single sign-on or another source: only its region is written.</p>
      <div class="grid2">
        <${Field} label="Profile name"><input name="aws-ref-name" required value=${ref.name} onInput=${(e) => setRef({ ...ref, name: e.currentTarget.value })} /><//>
        <${Field} label="Region (optional)"><input name="aws-ref-region" value=${ref.region} onInput=${(e) => setRef({ ...ref, region: e.currentTarget.value })} /><//>
      </div>
      <button type="submit">Save reference profile</button>
    </form>
  </div>`;
}
