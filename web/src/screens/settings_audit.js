// The audit journal: pages of 50 entries, newest first, within an optional
// range of days; clearing it asks for a confirmation first.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatDate } from "../format.js";
import { AUDIT_PAGE_SIZE, auditBounds } from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SectionHead } from "./settings_parts.js";

export function AuditSection({ ctx }) {
  const [range, setRange] = useState({ from: "", to: "" });
  const [shown, setShown] = useState({ from: "", to: "", page: 1 });
  const bounds = auditBounds(shown.from, shown.to);
  const args = { page: shown.page };
  if (bounds.dateFrom !== null) args.dateFrom = bounds.dateFrom;
  if (bounds.dateTo !== null) args.dateTo = bounds.dateTo;
  const logs = useCommand("get_audit_logs", args, [shown, ctx.tick]);
  const [confirming, setConfirming] = useState(false);
  const [status, run] = useStatus();
  const rows = Array.isArray(logs.data) ? logs.data : [];
  const go = (page) => setShown({ ...shown, page });
  const clear = async () => {
    const r = await run(() => invoke("clear_audit_logs", {}), "Audit journal cleared.");
    setConfirming(false);
    if (r.ok) setShown({ ...shown, page: 1 });
  };
  return html`<section class="settings-section" id="settings-audit" aria-labelledby="settings-audit-title">
    <${SectionHead} id="settings-audit" title="Audit journal" />
    <form class="row" aria-label="Audit journal range" onSubmit=${(e) => { e.preventDefault(); setShown({ ...range, page: 1 }); }}>
      <${Field} label="From day"><input type="date" name="audit-from" value=${range.from} onInput=${(e) => setRange({ ...range, from: e.currentTarget.value })} /><//>
      <${Field} label="To day"><input type="date" name="audit-to" value=${range.to} onInput=${(e) => setRange({ ...range, to: e.currentTarget.value })} /><//>
      <button type="submit">Show</button>
      <button type="button" class="secondary" onClick=${() => { setRange({ from: "", to: "" }); setShown({ from: "", to: "", page: 1 }); }}>All days</button>
      <button type="button" class="secondary danger" onClick=${() => setConfirming(true)} disabled=${confirming}>Clear journal…</button>
    </form>
    ${confirming && html`<div class="confirm" role="alertdialog" aria-label="Clear the audit journal">
      <p>Delete every entry of the audit journal? This cannot be undone.</p>
      <button class="danger" onClick=${clear}>Delete all entries</button> <button class="secondary" onClick=${() => setConfirming(false)}>Keep them</button></div>`}
    <${Status} status=${status} /><${Failed} error=${logs.error} />
    <table class="audit" data-test="audit"><thead><tr><th>When</th><th>Action</th><th>Target</th><th>Details</th></tr></thead>
      <tbody>${rows.map((r) => html`<tr key=${r.id}><td class="when">${formatDate(r.created_at)}</td><td>${r.action}</td><td>${r.target}</td><td>${r.details ?? ""}</td></tr>`)}</tbody></table>
    ${logs.data && rows.length === 0 && html`<p class="muted">No entries${shown.page > 1 ? " on this page" : ""}.</p>`}
    <div class="row pager">
      <button class="secondary small" disabled=${shown.page <= 1} onClick=${() => go(shown.page - 1)}>Previous page</button>
      <span>Page ${shown.page}</span>
      <button class="secondary small" disabled=${rows.length < AUDIT_PAGE_SIZE} onClick=${() => go(shown.page + 1)}>Next page</button>
    </div>
  </section>`;
}
