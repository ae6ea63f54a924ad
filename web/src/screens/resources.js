// The findings with their details and the cleanup confirmation.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatMoney } from "../format.js";
import { Failed, Status, html, useStatus } from "../ui.js";
import { sumCost, useFindings, FindingsTable } from "./shared.js";

export function Resources({ ctx }) {
  const results = useFindings(ctx);
  const [picked, setPicked] = useState(null);
  const [status, run] = useStatus();
  const findings = results.findings;
  const total = sumCost(findings);
  const cleanup = async () => {
    const r = await run(() => invoke("confirm_cleanup", { resources: [picked], demoMode: ctx.demo }), "Cleanup confirmed.");
    if (r.ok) { setPicked(null); ctx.refresh(); }
  };
  return html`<section>
    <h2>Resources</h2>
    <p>Total: <strong data-test="findings-total">${formatMoney(total, ctx.currency)}</strong> per month, ${findings.length} findings</p>
    <${Failed} error=${results.error} />
    <${FindingsTable} findings=${findings} currency=${ctx.currency} onPick=${setPicked} />
    ${picked && html`<div class="panel" role="dialog" aria-label="Finding">
      <h3>${picked.id}</h3><p>${picked.details}</p>
      <p>${picked.provider} · ${picked.region} · ${picked.action_type} · ${formatMoney(picked.estimated_monthly_cost, ctx.currency)}</p>
      <button onClick=${cleanup}>Confirm cleanup</button> <button class="secondary" onClick=${() => setPicked(null)}>Close</button>
    </div>`}
    <${Status} status=${status} />
  </section>`;
}
