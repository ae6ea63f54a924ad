// The cloud account editor: named credential fields per provider, region,
// timeout, scan sensitivity and proxy choice; new accounts are saved, listed
// ones updated without their secrets coming back to the page.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { isMasked } from "../format.js";
import {
  PROVIDER_FORMS, blankValues, buildCredentials, keepsStoredSecret, parseTimeout, providerForm, providerLabel,
  sensitivityOf, sensitivityPolicy, valuesFromListed,
} from "../provider_forms.js";
import { Field, html } from "../ui.js";
import { ProxyChoice, proxyArg } from "./shared.js";

const DEFAULT_PROVIDER = "digitalocean";

export function newDraft(provider = DEFAULT_PROVIDER) {
  const form = providerForm(provider);
  return { id: null, provider, name: "", values: blankValues(form), kept: new Set(), listed: "", timeout: "",
    sensitivity: "", policyTouched: false, listedPolicy: null, proxy: "", secretError: null };
}

// A listed account as a draft: its masked secrets stay out of the fields.
export function draftOf(account) {
  const form = providerForm(account.provider);
  const { values, kept } = form ? valuesFromListed(form, account.credentials) : { values: {}, kept: new Set() };
  return { id: account.id, provider: account.provider, name: account.name, values, kept, listed: account.credentials ?? "",
    timeout: account.timeout_seconds == null ? "" : String(account.timeout_seconds),
    sensitivity: sensitivityOf(account.policy_custom), policyTouched: false, listedPolicy: account.policy_custom ?? null,
    proxy: account.proxy_profile_id ?? "", secretError: account.secret_error ?? null };
}

// Field input names: a token form's one field is the credentials themselves.
const inputName = (form, field) => (form.kind === "token" ? "credentials" : `cred-${field.name}`);

export function AccountEditor({ draft, setDraft, proxies, run, onSaved }) {
  const form = providerForm(draft.provider);
  const [busy, setBusy] = useState(false);
  useEffect(() => setBusy(false), [draft.id]);
  const setValue = (name) => (e) => setDraft({ ...draft, values: { ...draft.values, [name]: e.currentTarget.value } });
  const credentials = () => {
    const typedMasked = form.fields.find((x) => isMasked(String(draft.values[x.name] ?? "")));
    if (typedMasked) return { error: `Enter ${typedMasked.label} itself, not its masked form.` };
    return buildCredentials(form, draft.values, draft.kept, draft.listed);
  };
  const save = async (e) => {
    e.preventDefault();
    const built = credentials();
    const timeout = parseTimeout(draft.timeout);
    const problem = built.error ?? timeout.error;
    if (problem) { run(() => Promise.reject(problem)); return; }
    const policy = draft.id && !draft.policyTouched ? draft.listedPolicy : sensitivityPolicy(draft.sensitivity);
    const args = { provider: draft.provider, name: draft.name.trim(), credentials: built.credentials, timeout: timeout.value,
      policy, proxyProfileId: proxyArg(draft.proxy) };
    setBusy(true);
    const r = draft.id
      ? await run(() => invoke("update_cloud_profile", { id: draft.id, ...args }), "Account updated.")
      : await run(() => invoke("save_cloud_profile", args), "Account saved.");
    setBusy(false);
    if (r.ok) onSaved();
  };
  const test = () => {
    if (keepsStoredSecret(form, draft.values, draft.kept)) {
      run(() => Promise.reject("Enter the secrets again to test this account: stored secrets never come back to this screen."));
      return;
    }
    const built = credentials();
    if (built.error) { run(() => Promise.reject(built.error)); return; }
    const region = String(draft.values.region ?? "").trim();
    run(() => invoke("test_connection", { provider: draft.provider, credentials: built.credentials, region: region || null,
      silent: false, proxyProfileId: proxyArg(draft.proxy) }));
  };
  const pickProvider = (provider) => setDraft({ ...newDraft(provider), name: draft.name, timeout: draft.timeout,
    sensitivity: draft.sensitivity, proxy: draft.proxy });

  if (!form) {
    return html`<div class="panel"><p class="status error" role="alert">${providerLabel(draft.provider)} accounts cannot be edited here: this program has no form for them.</p>
      <button class="secondary" onClick=${() => setDraft(newDraft())}>New account</button></div>`;
  }
  return html`<form onSubmit=${save} aria-label=${draft.id ? "Edit the account" : "Add an account"} class="panel" data-test="account-editor">
    <h4>${draft.id ? `Edit ${draft.name}` : "New account"}</h4>
    ${draft.secretError && html`<p class="status error" role="alert">${draft.secretError} Enter the credentials again.</p>`}
    <div class="grid2">
      <${Field} label="Provider"><select name="provider" value=${draft.provider} disabled=${Boolean(draft.id)}
        onChange=${(e) => pickProvider(e.currentTarget.value)}>
        ${PROVIDER_FORMS.map((p) => html`<option key=${p.key} value=${p.key}>${p.label}</option>`)}</select><//>
      <${Field} label="Account name"><input name="account-name" required value=${draft.name}
        onInput=${(e) => setDraft({ ...draft, name: e.currentTarget.value })} /><//>
      ${form.fields.map((field) => {
        const kept = draft.kept.has(field.name);
        const props = { name: inputName(form, field), value: draft.values[field.name] ?? "", onInput: setValue(field.name),
          autocomplete: "off", spellcheck: false, required: field.required && !kept,
          placeholder: kept ? "Stored: leave empty to keep" : (field.placeholder ?? "") };
        const input = field.multiline
          ? html`<textarea rows="4" class=${field.secret ? "secret" : ""} ...${props}></textarea>`
          : html`<input type=${field.secret ? "password" : "text"} ...${props} />`;
        return html`<div key=${field.name} class=${field.multiline ? "wide" : ""}><${Field} label=${field.label}>${input}<//></div>`;
      })}
      ${form.region && html`<${Field} label="Region (optional)"><input name="cred-region" value=${draft.values.region ?? ""}
        placeholder=${form.region.fallback} onInput=${setValue("region")} /><//>`}
      <${Field} label="Credential check timeout, seconds (optional)"><input name="account-timeout" inputmode="numeric"
        value=${draft.timeout} onInput=${(e) => setDraft({ ...draft, timeout: e.currentTarget.value })} /><//>
      <${Field} label="Scan sensitivity"><select name="account-sensitivity" value=${draft.sensitivity}
        onChange=${(e) => setDraft({ ...draft, sensitivity: e.currentTarget.value, policyTouched: true })}>
        <option value="">Provider and global settings</option>
        <option value="conservative">Conservative (CPU below 1%, 14 days)</option>
        <option value="standard">Standard (CPU below 2%, 7 days)</option>
        <option value="aggressive">Aggressive (CPU below 10%, 3 days)</option></select><//>
      <${ProxyChoice} name="account-proxy" value=${draft.proxy} onChange=${(v) => setDraft({ ...draft, proxy: v })} profiles=${proxies} />
    </div>
    <button type="submit" disabled=${busy}>${draft.id ? "Save changes" : "Save account"}</button>
    ${" "}<button type="button" class="secondary" onClick=${test}>Test connection</button>
    ${draft.id && html` <button type="button" class="secondary" onClick=${() => setDraft(newDraft(draft.provider))}>Cancel</button>`}
  </form>`;
}
