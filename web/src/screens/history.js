// Past scans.
import { invoke } from "../bridge.js";
import { formatDate, formatMoney } from "../format.js";
import { Failed, Status, html, useCommand, useStatus } from "../ui.js";

export function History({ ctx }) {
  const history = useCommand("get_scan_history", {}, [ctx.tick]);
  const [status, run] = useStatus();
  return html`<section><h2>History</h2><${Failed} error=${history.error} />
    <table><thead><tr><th>When</th><th>Findings</th><th class="num">Savings</th><th></th></tr></thead>
    <tbody>${(history.data ?? []).map((h) => html`<tr key=${h.id}><td>${formatDate(h.scanned_at ?? h.created_at ?? h.timestamp)}</td>
      <td>${h.resources_found ?? h.findings ?? ""}</td><td class="num">${formatMoney(h.total_savings ?? h.total_waste, ctx.currency)}</td>
      <td><button class="secondary small" onClick=${() => run(() => invoke("delete_scan_history", { id: h.id }), "Deleted.").then(ctx.refresh)}>Delete</button></td></tr>`)}</tbody></table>
    <${Status} status=${status} /></section>`;
}
