// Custom policies: when a resource counts as idle, as conditions on its
// metrics. Listed highest priority first; added, edited and deleted here.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import * as R from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SectionHead } from "./settings_parts.js";

function PolicyEditor({ form, setForm, onSave, onCancel }) {
  const set = (k) => (e) => setForm({ ...form, [k]: e.currentTarget.value });
  const setCond = (i, k) => (e) => setForm({ ...form, conditions: form.conditions.map((c, j) => (j === i ? { ...c, [k]: e.currentTarget.value } : c)) });
  const editing = form.id !== null;
  return html`<form onSubmit=${onSave} aria-label=${editing ? "Edit a custom policy" : "Add a custom policy"}>
    <h4>${editing ? `Edit ${form.name || "policy"}` : "New policy"}</h4>
    <div class="grid2">
      <${Field} label="Name"><input name="policy-name" required value=${form.name} onInput=${set("name")} /><//>
      <${Field} label="Applies to (all, ec2, disk, rds, eip or a resource type)"><input name="policy-target" list="policy-targets" value=${form.target_type} onInput=${set("target_type")} /><//>
      <${Field} label="Description (optional)"><input name="policy-description" value=${form.description} onInput=${set("description")} /><//>
      <${Field} label="Priority (higher first)"><input name="policy-priority" inputmode="numeric" value=${form.priority} onInput=${set("priority")} /><//>
    </div>
    <datalist id="policy-targets">${R.POLICY_TARGETS.map((t) => html`<option key=${t} value=${t} />`)}</datalist>
    <fieldset><legend>Conditions</legend>
      <${Field} label="A resource matches when"><select name="policy-logic" value=${form.logic} onChange=${set("logic")}>
        <option value="AND">every condition holds</option><option value="OR">any condition holds</option></select><//>
      <table class="conditions"><thead><tr><th>Metric</th><th>Operator</th><th>Value</th><th>Unit</th><th></th></tr></thead>
      <tbody>${form.conditions.map((c, i) => html`<tr key=${i}>
        <td><select name=${`cond-${i}-metric`} aria-label=${`Condition ${i + 1} metric`} value=${c.metric} onChange=${setCond(i, "metric")}>
          ${R.POLICY_METRICS.map(([v, l]) => html`<option key=${v} value=${v}>${l}</option>`)}</select></td>
        <td><select name=${`cond-${i}-operator`} aria-label=${`Condition ${i + 1} operator`} value=${c.operator} onChange=${setCond(i, "operator")}>
          ${R.POLICY_OPERATORS.map((o) => html`<option key=${o} value=${o}>${o}</option>`)}</select></td>
        <td><input name=${`cond-${i}-value`} aria-label=${`Condition ${i + 1} value`} class="short" inputmode="decimal" value=${c.value} onInput=${setCond(i, "value")} /></td>
        <td><input name=${`cond-${i}-unit`} aria-label=${`Condition ${i + 1} unit`} class="short" value=${c.unit} onInput=${setCond(i, "unit")} /></td>
        <td><button type="button" class="secondary small" aria-label=${`Remove condition ${i + 1}`}
          onClick=${() => setForm({ ...form, conditions: form.conditions.filter((_, j) => j !== i) })}>Remove</button></td></tr>`)}</tbody></table>
      <button type="button" class="secondary small" onClick=${() => setForm({ ...form, conditions: [...form.conditions, R.blankCondition()] })}>Add condition</button>
    </fieldset>
    <label class="check"><input type="checkbox" name="policy-active" checked=${form.is_active} onChange=${(e) => setForm({ ...form, is_active: e.currentTarget.checked })} /> Active</label>
    <div class="buttons"><button type="submit">Save policy</button>
      ${editing && html`<button type="button" class="secondary" onClick=${onCancel}>Cancel</button>`}</div>
  </form>`;
}

export function PoliciesSection({ ctx }) {
  const policies = useCommand("list_policies", {}, [ctx.tick]);
  const [status, run] = useStatus();
  const [form, setForm] = useState(R.blankPolicy);
  const list = Array.isArray(policies.data) ? policies.data : [];
  const save = async (e) => {
    e.preventDefault();
    const a = R.policyArg(form, R.newId());
    if (a.error) { run(() => Promise.reject(a.error)); return; }
    const r = await run(() => invoke("save_policy_cmd", { policy: a.policy }), "Policy saved.");
    if (r.ok) { setForm(R.blankPolicy()); ctx.refresh(); }
  };
  const remove = (p) => run(() => invoke("delete_policy_cmd", { id: p.id }), `Policy ${p.name} deleted.`)
    .then((r) => { if (r.ok && form.id === p.id) setForm(R.blankPolicy()); ctx.refresh(); });
  return html`<section class="settings-section" id="settings-policies" aria-labelledby="settings-policies-title">
    <${SectionHead} id="settings-policies" title="Custom policies" />
    <p class="muted">Active policies decide which running EC2 instances count as idle; without any, the built-in thresholds do.</p>
    <div class="columns"><div>
      <${Failed} error=${policies.error} />
      <ul class="plain items" data-test="policies">${list.map((p) => html`<li key=${p.id}>
        <span><b>${p.name}</b> ${p.is_active ? "" : html`<span class="badge">inactive</span>`} <span class="muted">priority ${p.priority} · ${p.target_type}</span><br />
          ${p.conditions.map(R.conditionText).join(p.logic === "OR" ? " or " : " and ") || html`<span class="muted">no conditions</span>`}
          ${p.description && html`<br /><span class="muted">${p.description}</span>`}</span>
        <span class="buttons"><button class="secondary small" onClick=${() => setForm(R.policyForm(p))} aria-label=${`Edit ${p.name}`}>Edit</button>
          <button class="secondary small" onClick=${() => remove(p)} aria-label=${`Delete ${p.name}`}>Delete</button></span></li>`)}</ul>
      <${Status} status=${status} />
    </div><${PolicyEditor} form=${form} setForm=${setForm} onSave=${save} onCancel=${() => setForm(R.blankPolicy())} /></div>
  </section>`;
}
