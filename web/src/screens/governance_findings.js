// The enriched findings of the governance workspace: filters, selection,
// owner assignment and the handoff pack made from the selection (or from the
// filtered findings when nothing is selected).
import { useMemo, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge.js";
import { formatMoney } from "../format.js";
import { Failed, Field, Status, html, useStatus } from "../ui.js";
import { AUDIENCES, buildHandoffPack, handoffOrder, sensitiveIncluded } from "./governance_handoff.js";
import { saveTexts } from "./governance_packages.js";

const matches = (f, q) => [f.id, f.resource_type, f.details, f.region, f.account_name, f.account_id]
  .some((t) => typeof t === "string" && t.toLowerCase().includes(q));

export function EnrichedFindings({ ctx, findings, owners, lifecycle, reload, packagesChanged }) {
  const [filters, setFilters] = useState({ provider: "All", search: "", deleteOnly: false });
  const [picked, setPicked] = useState(() => new Set());
  const [open, setOpen] = useState(null);
  const [owner, setOwner] = useState("");
  const [reason, setReason] = useState("");
  const [audience, setAudience] = useState("owner");
  const [sensitive, setSensitive] = useState(false);
  const [status, run, setStatus] = useStatus();
  const all = Array.isArray(findings.data) ? findings.data : [];
  const records = useMemo(() => new Map((lifecycle.data ?? []).map((r) => [r.resource_id, r])), [lifecycle.data]);
  const providers = useMemo(() => [...new Set(all.map((f) => f.provider))].sort(), [findings.data]);
  const shown = useMemo(() => {
    const q = filters.search.trim().toLowerCase();
    return all.filter((f) => (filters.provider === "All" || f.provider === filters.provider)
      && (q === "" || matches(f, q))
      && (!filters.deleteOnly || String(f.action_type).toUpperCase() === "DELETE")).sort(handoffOrder);
  }, [findings.data, filters]);
  const selected = all.filter((f) => picked.has(f.id));
  const activeOwners = (owners.data ?? []).filter((o) => o.is_active);
  const toggle = (id) => setPicked((s) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; });
  const allShownPicked = shown.length > 0 && shown.every((f) => picked.has(f.id));
  const setFilter = (k) => (e) => setFilters({ ...filters, [k]: e.currentTarget.type === "checkbox" ? e.currentTarget.checked : e.currentTarget.value });

  const assign = async () => {
    if (!owner) { setStatus({ ok: false, text: "Choose an owner first." }); return; }
    if (!selected.length) { setStatus({ ok: false, text: "Select the findings to assign first." }); return; }
    setStatus({ busy: true, text: "Working…" });
    const failed = [];
    for (const f of selected) {
      const args = { resourceId: f.id, provider: f.provider, ownerId: owner, reopenReason: reason.trim() === "" ? null : reason };
      try { await invoke("assign_finding_owner_record", args); } catch (e) { failed.push(`${f.id}: ${errorText(e)}`); }
    }
    const done = selected.length - failed.length;
    setStatus(failed.length ? { ok: false, text: [`Assigned ${done} of ${selected.length} findings.`, ...failed].join(" ") }
      : { ok: true, text: `Assigned ${done} findings to ${owner}.` });
    reload();
  };

  const createPack = async () => {
    const scopeType = selected.length ? "selected" : "filtered";
    const scope = selected.length ? selected : shown;
    if (!scope.length) { setStatus({ ok: false, text: "No findings in current scope to hand off." }); return; }
    setStatus({ busy: true, text: "Working…" });
    const pack = buildHandoffPack({
      findings: scope, lifecycle: records, scopeType, selectedCount: selected.length, filteredCount: shown.length, audience,
      includeSensitive: sensitiveIncluded(audience, sensitive),
      filters: { provider: filters.provider, search: filters.search, deleteOnly: filters.deleteOnly, account: "", resourceType: "" },
      now: new Date(), currency: ctx.currency,
    });
    try {
      const stored = await invoke("create_handoff_package_record", { payload: pack.payload });
      await saveTexts([[stored.artifacts.summary_txt, pack.files.summary], [stored.artifacts.findings_csv, pack.files.csv],
        [stored.artifacts.manifest_json, pack.files.manifest]]);
      packagesChanged();
      setStatus({ ok: true, text: `Handoff pack ${stored.package_id} created for ${stored.findings_count} findings.` });
    } catch (e) {
      setStatus({ ok: false, text: `Failed to create handoff pack: ${errorText(e)}` });
    }
  };

  return html`<div>
    <${Failed} error=${findings.error} /><${Failed} error=${lifecycle.error} />
    <div class="row ws-toolbar">
      <${Field} label="Provider"><select name="gov-provider" value=${filters.provider} onChange=${setFilter("provider")}>
        <option value="All">All</option>${providers.map((p) => html`<option key=${p} value=${p}>${p}</option>`)}</select><//>
      <${Field} label="Search"><input name="gov-search" value=${filters.search} onInput=${setFilter("search")} /><//>
      <label class="check"><input type="checkbox" name="gov-delete-only" checked=${filters.deleteOnly} onChange=${setFilter("deleteOnly")} /> Delete actions only</label>
      <span class="muted">${shown.length} of ${all.length} findings · ${selected.length} selected</span>
    </div>
    ${all.length === 0 && !findings.loading ? html`<p class="muted">No current findings. Run a scan to fill the workspace.</p>` : html`
    <div class="ws-scroll"><table class="ws-table" data-test="enriched">
      <thead><tr><th><input type="checkbox" aria-label="Select all shown" checked=${allShownPicked}
        onChange=${(e) => setPicked(e.currentTarget.checked ? new Set([...picked, ...shown.map((f) => f.id)]) : new Set())} /></th>
        <th>Resource</th><th>Provider</th><th>Account</th><th>Priority</th><th>Confidence</th><th>Lifecycle</th><th class="num">Monthly cost</th></tr></thead>
      <tbody>${shown.map((f) => html`<tr key=${f.provider + f.id} class=${picked.has(f.id) ? "ws-picked" : ""}>
        <td><input type="checkbox" aria-label=${`Select ${f.id}`} checked=${picked.has(f.id)} onChange=${() => toggle(f.id)} /></td>
        <td><button class="link" onClick=${() => setOpen(open === f.id ? null : f.id)} aria-expanded=${open === f.id}>${f.id}</button><br /><small class="muted">${f.resource_type} · ${f.region} · ${f.action_type}</small>
          ${open === f.id && html`<dl class="ws-explain"><dt>Why</dt><dd>${f.detection_reason}</dd><dt>Evidence</dt><dd>${f.evidence_summary}</dd>
            <dt>Before acting</dt><dd>${f.action_caution}</dd><dt>Estimate</dt><dd>${f.estimation_rationale}</dd></dl>`}</td>
        <td>${f.provider}</td><td>${f.account_name ?? f.account_id ?? html`<span class="muted">—</span>`}</td>
        <td><span class=${`ws-badge ws-${f.review_priority}`}>${f.review_priority}</span></td><td>${f.confidence_level}</td>
        <td>${f.lifecycle_status ?? "detected"}${records.get(f.id)?.owner_id ? html`<br /><small class="muted">${records.get(f.id).owner_id}</small>` : ""}
          ${f.is_overdue ? html` <span class="ws-badge ws-urgent">overdue</span>` : ""}${f.was_reopened ? html` <span class="ws-badge ws-high">reopened</span>` : ""}</td>
        <td class="num">${formatMoney(f.estimated_monthly_cost, ctx.currency)}</td></tr>`)}</tbody></table></div>`}
    <div class="ws-split">
      <fieldset><legend>Assign an owner to the selected findings</legend>
        <div class="row">
          <${Field} label="Owner"><select name="assign-owner" value=${owner} onChange=${(e) => setOwner(e.currentTarget.value)}>
            <option value="">Choose an owner</option>${activeOwners.map((o) => html`<option key=${o.id} value=${o.id}>${o.display_name}</option>`)}</select><//>
          <${Field} label="Reopen reason (for closed findings)"><input name="assign-reason" value=${reason} onInput=${(e) => setReason(e.currentTarget.value)} /><//>
          <button type="button" onClick=${assign}>Assign owner</button>
        </div>
        ${activeOwners.length === 0 && !owners.loading && html`<p class="muted">Add an active owner under Org units and owners first.</p>`}
      </fieldset>
      <fieldset><legend>Handoff pack (${selected.length ? `${selected.length} selected` : `${shown.length} filtered`} findings)</legend>
        <div class="row">
          <${Field} label="Audience"><select name="handoff-audience" value=${audience} onChange=${(e) => setAudience(e.currentTarget.value)}>
            ${AUDIENCES.map(([v, label]) => html`<option key=${v} value=${v}>${label}</option>`)}</select><//>
          <label class="check"><input type="checkbox" name="handoff-sensitive" disabled=${audience !== "owner"}
            checked=${sensitiveIncluded(audience, sensitive)} onChange=${(e) => setSensitive(e.currentTarget.checked)} /> Include sensitive fields</label>
          <button type="button" onClick=${createPack}>Create Handoff Pack</button>
        </div>
      </fieldset>
    </div>
    <${Status} status=${status} />
  </div>`;
}
