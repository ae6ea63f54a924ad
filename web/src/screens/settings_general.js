// General settings: the display currency and the operator role with its
// role admin guard.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { CURRENCIES } from "../format.js";
import { roleEditable } from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SectionHead } from "./settings_parts.js";

function RoleForms() {
  const guard = useCommand("get_runtime_role_admin_guard", {}, []);
  const role = useCommand("get_runtime_operator_role", {}, []);
  const [status, run] = useStatus();
  const [picked, setPicked] = useState(null);
  const [admins, setAdmins] = useState(null);
  const { editable, why } = roleEditable(guard.data);
  const current = typeof role.data === "string" ? role.data : "";
  const listed = guard.data?.admin_users ?? [];
  const saveRole = async (e) => {
    e.preventDefault();
    const r = await run(() => invoke("save_setting", { key: "runtime_operator_role", value: picked ?? current }), "Operator role saved.");
    if (r.ok) { setPicked(null); role.reload(); }
  };
  const saveAdmins = async (e) => {
    e.preventDefault();
    const r = await run(() => invoke("save_setting", { key: "runtime_role_admin_users", value: admins ?? listed.join(", ") }), "Role admin users saved.");
    if (r.ok) { setAdmins(null); guard.reload(); }
  };
  return html`<div>
    <h4>Operator role</h4>
    <p>Current role: <strong data-test="role">${current || "…"}</strong>
      ${guard.data && html`<span class="muted"> · signed in as ${guard.data.current_user || "(no user name)"} · role admin users: ${listed.length ? listed.join(", ") : "none"}</span>`}</p>
    <${Failed} error=${role.error} /><${Failed} error=${guard.error} />
    ${why && html`<p class="muted" data-test="role-guard">${why}</p>`}
    <form class="row" onSubmit=${saveRole} aria-label="Operator role">
      <${Field} label="Role"><select name="operator-role" disabled=${!editable} value=${picked ?? current} onChange=${(e) => setPicked(e.currentTarget.value)}>
        <option value="owner">Owner</option><option value="manager">Manager</option></select><//>
      <button type="submit" disabled=${!editable}>Save role</button></form>
    <form class="row" onSubmit=${saveAdmins} aria-label="Role admin users">
      <${Field} label="Role admin users (user names separated by commas)"><input name="role-admins" disabled=${!editable}
        value=${admins ?? listed.join(", ")} onInput=${(e) => setAdmins(e.currentTarget.value)} /><//>
      <button type="submit" disabled=${!editable}>Save list</button></form>
    <${Status} status=${status} />
  </div>`;
}

export function GeneralSection({ ctx }) {
  const [status, run] = useStatus();
  const pick = async (e) => {
    const c = e.currentTarget.value;
    const r = await run(() => invoke("save_setting", { key: "currency", value: c }), "Currency saved.");
    if (r.ok) ctx.setCurrency(c);
  };
  return html`<section class="settings-section" id="settings-general" aria-labelledby="settings-general-title">
    <${SectionHead} id="settings-general" title="General" />
    <div class="columns"><div>
      <h4>Display currency</h4>
      <form class="row" onSubmit=${(e) => e.preventDefault()}>
        <${Field} label="Currency"><select name="currency" value=${ctx.currency} onChange=${pick}>
          ${Object.keys(CURRENCIES).map((c) => html`<option key=${c} value=${c}>${c}</option>`)}</select><//></form>
      <p class="muted">Amounts are kept in US dollars and shown converted.</p>
      <${Status} status=${status} />
    </div><${RoleForms} /></div>
  </section>`;
}
