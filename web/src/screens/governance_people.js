// Org units and finding owners: the two directories, their forms and the
// deactivation of an owner with the transfer of its open findings.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatDate } from "../format.js";
import { Failed, Field, Status, html, useStatus } from "../ui.js";

export const OPEN_STATUSES = ["detected", "triaged", "assigned", "in_progress", "verified"];

const blankUnit = { id: "", name: "", parentId: "", isActive: true };
const blankOwner = { id: "", displayName: "", email: "", orgUnitId: "", role: "owner", isActive: true };
const optional = (v) => (v.trim() === "" ? null : v);
const input = (state, set, key) => (e) => set({ ...state, [key]: e.currentTarget.type === "checkbox" ? e.currentTarget.checked : e.currentTarget.value });

export function OrgUnits({ units, reload }) {
  const [form, setForm] = useState(blankUnit);
  const [status, run] = useStatus();
  const save = async (e) => {
    e.preventDefault();
    if (form.id.trim() === "" || form.name.trim() === "") { run(() => Promise.reject("id and name are required")); return; }
    const r = await run(() => invoke("upsert_org_unit_record",
      { id: form.id, name: form.name, parentId: optional(form.parentId), isActive: form.isActive }), "Org unit saved.");
    if (r.ok) { setForm(blankUnit); reload(); }
  };
  const edit = (u) => setForm({ id: u.id, name: u.name, parentId: u.parent_id ?? "", isActive: u.is_active });
  const nameOf = (id) => units.data?.find((u) => u.id === id)?.name ?? id;
  const list = units.data ?? [];
  return html`<div>
    <h3>Org units</h3><${Failed} error=${units.error} />
    ${list.length ? html`<table class="ws-table" data-test="org-units"><thead><tr><th>Name</th><th>Id</th><th>Parent</th><th>State</th><th>Updated</th><th></th></tr></thead>
      <tbody>${list.map((u) => html`<tr key=${u.id} class=${u.is_active ? "" : "ws-inactive"}><td>${u.name}</td><td class="ws-id">${u.id}</td>
        <td>${u.parent_id ? nameOf(u.parent_id) : "—"}</td><td>${u.is_active ? "active" : "inactive"}</td><td>${formatDate(u.updated_at)}</td>
        <td><button class="secondary small" onClick=${() => edit(u)} aria-label=${`Edit ${u.name}`}>Edit</button></td></tr>`)}</tbody></table>`
      : !units.loading && html`<p class="muted">No org units yet.</p>`}
    <form class="ws-form" onSubmit=${save} aria-label="Save an org unit">
      <${Field} label="Id"><input name="org-id" required value=${form.id} onInput=${input(form, setForm, "id")} /><//>
      <${Field} label="Name"><input name="org-name" required value=${form.name} onInput=${input(form, setForm, "name")} /><//>
      <${Field} label="Parent"><select name="org-parent" value=${form.parentId} onChange=${input(form, setForm, "parentId")}>
        <option value="">None</option>${list.filter((u) => u.id !== form.id.trim()).map((u) => html`<option key=${u.id} value=${u.id}>${u.name}</option>`)}</select><//>
      <label class="check"><input type="checkbox" name="org-active" checked=${form.isActive} onChange=${input(form, setForm, "isActive")} /> Active</label>
      <div class="row"><button type="submit">Save org unit</button><button type="button" class="secondary" onClick=${() => setForm(blankUnit)}>Clear</button></div>
    </form>
    <${Status} status=${status} />
  </div>`;
}

export function Owners({ owners, units, lifecycle, reload }) {
  const [form, setForm] = useState(blankOwner);
  const [leaving, setLeaving] = useState(null);
  const [transfer, setTransfer] = useState("");
  const [status, run, setStatus] = useStatus();
  const list = owners.data ?? [];
  const unitName = (id) => units.data?.find((u) => u.id === id)?.name ?? id;
  const openCount = (id) => (lifecycle.data ?? []).filter((r) => r.owner_id === id && OPEN_STATUSES.includes(r.status)).length;
  const save = async (e) => {
    e.preventDefault();
    if (form.id.trim() === "" || form.displayName.trim() === "") { run(() => Promise.reject("id and display_name are required")); return; }
    const r = await run(() => invoke("upsert_finding_owner_record", {
      id: form.id, displayName: form.displayName, email: optional(form.email), orgUnitId: optional(form.orgUnitId),
      role: form.role, isActive: form.isActive,
    }), "Owner saved.");
    if (r.ok) { setForm(blankOwner); reload(); }
  };
  const edit = (o) => setForm({ id: o.id, displayName: o.display_name, email: o.email ?? "", orgUnitId: o.org_unit_id ?? "", role: o.role, isActive: o.is_active });
  const deactivate = async (e) => {
    e.preventDefault();
    const r = await run(() => invoke("deactivate_finding_owner_record", { ownerId: leaving.id, transferToOwnerId: optional(transfer) }));
    if (r.ok) {
      setStatus({ ok: true, text: `${leaving.display_name} deactivated; ${r.answer.migrated_open_findings} open findings transferred.` });
      setLeaving(null); setTransfer(""); reload();
    }
  };
  return html`<div>
    <h3>Finding owners</h3><${Failed} error=${owners.error} />
    ${list.length ? html`<div class="ws-x"><table class="ws-table" data-test="owners"><thead><tr><th>Name</th><th>Id</th><th>E-mail</th><th>Org unit</th><th>Role</th><th class="num">Open</th><th>State</th><th></th></tr></thead>
      <tbody>${list.map((o) => html`<tr key=${o.id} class=${o.is_active ? "" : "ws-inactive"}><td>${o.display_name}</td><td class="ws-id">${o.id}</td>
        <td class="ws-wrap">${o.email ?? "—"}</td><td>${o.org_unit_id ? unitName(o.org_unit_id) : "—"}</td><td>${o.role}</td><td class="num">${openCount(o.id)}</td>
        <td>${o.is_active ? "active" : "inactive"}</td>
        <td class="ws-actions"><button class="secondary small" onClick=${() => edit(o)} aria-label=${`Edit ${o.display_name}`}>Edit</button>
          ${o.is_active && html`<button class="secondary small" onClick=${() => { setLeaving(o); setTransfer(""); }} aria-label=${`Deactivate ${o.display_name}`}>Deactivate</button>`}</td></tr>`)}</tbody></table></div>`
      : !owners.loading && html`<p class="muted">No finding owners yet.</p>`}
    ${leaving && html`<form class="panel ws-form" onSubmit=${deactivate} aria-label="Deactivate an owner">
      <p>Deactivate <b>${leaving.display_name}</b> (${openCount(leaving.id)} open findings).</p>
      <${Field} label="Transfer open findings to"><select name="owner-transfer" value=${transfer} onChange=${(e) => setTransfer(e.currentTarget.value)}>
        <option value="">No transfer</option>${list.filter((o) => o.is_active && o.id !== leaving.id).map((o) => html`<option key=${o.id} value=${o.id}>${o.display_name}</option>`)}</select><//>
      <div class="row"><button type="submit">Deactivate</button><button type="button" class="secondary" onClick=${() => setLeaving(null)}>Cancel</button></div>
    </form>`}
    <form class="ws-form" onSubmit=${save} aria-label="Save an owner">
      <${Field} label="Id"><input name="owner-id" required value=${form.id} onInput=${input(form, setForm, "id")} /><//>
      <${Field} label="Display name"><input name="owner-name" required value=${form.displayName} onInput=${input(form, setForm, "displayName")} /><//>
      <${Field} label="E-mail"><input name="owner-email" inputmode="email" autocomplete="off" value=${form.email} onInput=${input(form, setForm, "email")} /><//>
      <${Field} label="Org unit"><select name="owner-org" value=${form.orgUnitId} onChange=${input(form, setForm, "orgUnitId")}>
        <option value="">None</option>${(units.data ?? []).map((u) => html`<option key=${u.id} value=${u.id}>${u.name}</option>`)}</select><//>
      <${Field} label="Role"><select name="owner-role" value=${form.role} onChange=${input(form, setForm, "role")}>
        <option value="owner">Owner</option><option value="manager">Manager</option></select><//>
      <label class="check"><input type="checkbox" name="owner-active" checked=${form.isActive} onChange=${input(form, setForm, "isActive")} /> Active</label>
      <div class="row"><button type="submit">Save owner</button><button type="button" class="secondary" onClick=${() => setForm(blankOwner)}>Clear</button></div>
    </form>
    <${Status} status=${status} />
  </div>`;
}
