// Past scans: dates, counts, savings and metadata; details with the findings,
// the scanned accounts and the change since the scan before; delete.
import { useMemo, useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatDate, formatMoney } from "../format.js";
import { accountKeyLabel, compareScans, readScan } from "../provider_forms.js";
import { Failed, Status, html, useCommand, useStatus } from "../ui.js";
import { FindingsTable } from "./shared.js";

const signedMoney = (n, currency) => `${n > 0 ? "+" : n < 0 ? "−" : "±"}${formatMoney(Math.abs(n), currency)}`;
const signed = (n) => `${n > 0 ? "+" : n < 0 ? "−" : "±"}${Math.abs(n)}`;

function checksText(checks) {
  if (!checks || checks.attempted === null) return "—";
  return `${checks.succeeded ?? 0} of ${checks.attempted} passed${checks.failed ? `, ${checks.failed} failed` : ""}`;
}

function ScanDetails({ entry, older, accounts, currency, onClose }) {
  const scan = readScan(entry);
  const before = older ? { ...older, ...readScan(older) } : null;
  const change = before ? compareScans({ ...entry, findings: scan.findings }, before) : null;
  const also = [scan.meta?.kubernetes?.included && `Kubernetes${scan.meta.kubernetes.context ? ` (${scan.meta.kubernetes.context})` : ""}`,
    scan.meta?.ai_runtime?.included && "AI devices (GPU)"].filter(Boolean);
  return html`<div class="panel" role="dialog" aria-label="Scan details" data-test="scan-details">
    <h3>Scan of ${formatDate(entry.scanned_at)}</h3>
    ${scan.problems.map((p) => html`<p class="status error" key=${p}>${p}</p>`)}
    <dl class="facts">
      <dt>Status</dt><dd>${entry.status}</dd>
      <dt>Findings</dt><dd>${entry.resource_count}</dd>
      <dt>Monthly waste</dt><dd>${formatMoney(entry.total_waste, currency)}</dd>
      <dt>Checks</dt><dd>${checksText(scan.checks)}</dd>
      ${scan.durationMs !== null && html`<dt>Duration</dt><dd>${(scan.durationMs / 1000).toFixed(1)} s</dd>`}
      <dt>Accounts</dt><dd>${scan.accounts.length ? scan.accounts.map((k) => accountKeyLabel(k, accounts)).join(", ") : entry.scan_meta == null ? "not recorded" : "none"}</dd>
      ${also.length > 0 && html`<dt>Also scanned</dt><dd>${also.join(", ")}</dd>`}
      ${change && html`<dt>Since the scan before</dt><dd data-test="scan-change">${signedMoney(change.wasteDelta, currency)} per month, ${signed(change.countDelta)} findings
        (${change.added.length} new, ${change.gone.length} gone)</dd>`}
    </dl>
    <${FindingsTable} findings=${scan.findings} currency=${currency} />
    <button class="secondary" onClick=${onClose}>Close</button></div>`;
}

export function History({ ctx }) {
  const history = useCommand("get_scan_history", {}, [ctx.tick]);
  const accountList = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const [status, run] = useStatus();
  const [openId, setOpenId] = useState(null);
  const [deleting, setDeleting] = useState(null);
  const rows = Array.isArray(history.data) ? history.data : [];
  const accounts = Array.isArray(accountList.data) ? accountList.data : [];
  const summaries = useMemo(() => rows.map((h) => readScan(h)), [history.data]);
  const at = rows.findIndex((h) => h.id === openId);
  const remove = async (h) => {
    const r = await run(() => invoke("delete_scan_history", { id: h.id }), "Scan deleted.");
    setDeleting(null);
    if (r.ok) { if (openId === h.id) setOpenId(null); ctx.refresh(); }
  };
  return html`<section class="history"><h2>History</h2><${Failed} error=${history.error} />
    ${ctx.demo && html`<p class="muted">Demo scans are not kept in the history.</p>`}
    ${rows.length === 0 && !history.loading && !history.error ? html`<p class="muted">No scans yet.</p>` : html`
    <table data-test="history"><thead><tr><th>When</th><th class="num">Findings</th><th class="num">Monthly waste</th><th>Accounts</th><th>Checks</th><th>Status</th><th></th></tr></thead>
    <tbody>${rows.map((h, i) => html`<tr key=${h.id} class=${h.id === openId ? "picked" : ""}>
      <td>${formatDate(h.scanned_at)}</td><td class="num">${h.resource_count}</td><td class="num">${formatMoney(h.total_waste, ctx.currency)}</td>
      <td>${summaries[i].accounts.length ? summaries[i].accounts.map((k) => accountKeyLabel(k, accounts)).join(", ") : "—"}</td>
      <td>${checksText(summaries[i].checks)}</td><td>${h.status}</td>
      <td class="actions"><button class="secondary small" onClick=${() => setOpenId(h.id === openId ? null : h.id)}
          aria-expanded=${h.id === openId} aria-label=${`Details of the scan of ${formatDate(h.scanned_at)}`}>Details</button>
        ${deleting === h.id
          ? html`<button class="danger small" onClick=${() => remove(h)}>Confirm delete</button> <button class="secondary small" onClick=${() => setDeleting(null)}>Keep</button>`
          : html`<button class="secondary small" onClick=${() => setDeleting(h.id)} aria-label=${`Delete the scan of ${formatDate(h.scanned_at)}`}>Delete</button>`}</td></tr>`)}</tbody></table>`}
    <${Status} status=${status} />
    ${at >= 0 && html`<${ScanDetails} entry=${rows[at]} older=${rows[at + 1] ?? null} accounts=${accounts} currency=${ctx.currency} onClose=${() => setOpenId(null)} />`}
  </section>`;
}
