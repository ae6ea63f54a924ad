// Scan rules per stored account: each rule of the account's provider with
// its switch and parameters. A switch is stored at once.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { localAwsKey, ruleParamFields, ruleParamsText } from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SectionHead } from "./settings_parts.js";

function RuleParams({ rule, onSave }) {
  const initial = ruleParamFields(rule.params);
  const [fields, setFields] = useState(initial);
  const [raw, setRaw] = useState(rule.params);
  if (initial !== null && initial.length === 0) return html`<span class="muted">none</span>`;
  const save = (e) => {
    e.preventDefault();
    if (fields === null) { onSave(rule, { text: raw }); return; }
    onSave(rule, ruleParamsText(fields));
  };
  const setValue = (i, value) => setFields(fields.map((f, j) => (j === i ? { ...f, value } : f)));
  return html`<form class="row params" onSubmit=${save} aria-label=${`Parameters of ${rule.name}`}>
    ${fields === null
      ? html`<${Field} label="Parameters"><input name=${`params-${rule.id}`} value=${raw} onInput=${(e) => setRaw(e.currentTarget.value)} /><//>`
      : fields.map((f, i) => html`<${Field} key=${f.key} label=${f.key}>${f.kind === "boolean"
        ? html`<select name=${`param-${rule.id}-${f.key}`} value=${f.value} onChange=${(e) => setValue(i, e.currentTarget.value)}><option value="true">yes</option><option value="false">no</option></select>`
        : html`<input name=${`param-${rule.id}-${f.key}`} class="short" inputmode=${f.kind === "number" ? "decimal" : undefined} value=${f.value} onInput=${(e) => setValue(i, e.currentTarget.value)} />`}<//>`)}
    <button type="submit" class="small">Save</button></form>`;
}

function AccountRules({ accountId, label }) {
  const rules = useCommand("get_account_rules_config", { accountId }, [accountId]);
  const [status, run] = useStatus();
  const list = Array.isArray(rules.data) ? rules.data : [];
  const update = (rule, enabled, params, done) =>
    run(() => invoke("update_account_rule_config", { accountId, ruleId: rule.id, enabled, params }), done).then(rules.reload);
  const saveParams = (rule, p) => {
    if (p.error) { run(() => Promise.reject(p.error)); return; }
    update(rule, rule.enabled, p.text, `Parameters of ${rule.name} saved.`);
  };
  return html`<div>
    <${Failed} error=${rules.error} />
    ${rules.data && list.length === 0 && html`<p class="muted">The provider of ${label} has no configurable rules.</p>`}
    ${list.length > 0 && html`<table class="rules" data-test="rules"><thead><tr><th>Runs</th><th>Rule</th><th>Parameters</th></tr></thead>
      <tbody>${list.map((r) => html`<tr key=${`${accountId}/${r.id}`} class=${r.enabled ? "" : "off"}>
        <td><label class="switch"><input type="checkbox" name=${`rule-${r.id}`} checked=${r.enabled} aria-label=${`Run ${r.name}`}
          onChange=${(e) => update(r, e.currentTarget.checked, r.params, `${r.name} turned ${e.currentTarget.checked ? "on" : "off"} for ${label}.`)} />
          <span>${r.enabled ? "on" : "off"}</span></label></td>
        <td><b>${r.name}</b><br /><span class="muted">${r.description}</span> <code>${r.id}</code></td>
        <td><${RuleParams} key=${r.params} rule=${r} onSave=${saveParams} /></td></tr>`)}</tbody></table>`}
    <${Status} status=${status} />
  </div>`;
}

export function RulesSection({ ctx }) {
  const cloud = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const aws = useCommand("list_aws_profiles", {}, [ctx.tick]);
  const accounts = [
    ...(Array.isArray(cloud.data) ? cloud.data : []).map((a) => ({ id: a.id, label: `${a.name} (${a.provider})` })),
    ...(Array.isArray(aws.data) ? aws.data : []).map((p) => ({ id: localAwsKey(p.name), label: `${p.name} (AWS profile)` })),
  ];
  const [picked, setPicked] = useState("");
  const chosen = accounts.find((a) => a.id === picked) ?? accounts[0];
  return html`<section class="settings-section" id="settings-rules" aria-labelledby="settings-rules-title">
    <${SectionHead} id="settings-rules" title="Scan rules" />
    <${Failed} error=${cloud.error} /><${Failed} error=${aws.error} />
    ${accounts.length === 0 && cloud.data && aws.data && html`<p class="muted">No accounts yet: add one on the Accounts screen to choose its rules.</p>`}
    ${chosen && html`<form class="row" onSubmit=${(e) => e.preventDefault()}>
      <${Field} label="Account"><select name="rules-account" value=${chosen.id} onChange=${(e) => setPicked(e.currentTarget.value)}>
        ${accounts.map((a) => html`<option key=${a.id} value=${a.id}>${a.label}</option>`)}</select><//>
      <p class="muted">A rule that is off is not checked in this account's scans.</p></form>
      <${AccountRules} key=${chosen.id} accountId=${chosen.id} label=${chosen.label} />`}
  </section>`;
}
