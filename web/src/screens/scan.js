// Starting a scan and following its progress.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../bridge.js";
import { formatMoney, progressPercent } from "../format.js";
import { Status, html, useCommand, useStatus } from "../ui.js";
import { sumCost, FindingsTable } from "./shared.js";

export function Scan({ ctx }) {
  const [progress, setProgress] = useState(null);
  const [status, run] = useStatus();
  const [kube, setKube] = useState(false);
  const [ai, setAi] = useState(false);
  const accounts = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const [picked, setPicked] = useState(null);
  useEffect(() => listen("scan-progress", (p) => setProgress(p)), []);
  const start = async () => {
    setProgress({ current: 0, total: 1, message: "Starting scan…", placeholder: true });
    const args = { demoMode: ctx.demo, includeKubernetes: kube, includeAiRuntime: ai };
    if (picked !== null) args.selectedAccounts = picked;
    const r = await run(() => invoke("run_scan", args), "Scan finished.");
    // A scan that announced no step leaves no bar behind.
    setProgress((p) => (p && p.placeholder ? null : p));
    if (r.ok) ctx.scanned(ctx.demo && Array.isArray(r.answer) ? r.answer : null);
  };
  const pct = progress ? progressPercent(progress.current, progress.total) : 0;
  const list = Array.isArray(accounts.data) ? accounts.data : [];
  return html`<section>
    <h2>Scan</h2>
    <fieldset><legend>Accounts</legend>
      <label class="check"><input type="checkbox" checked=${picked === null} onChange=${(e) => setPicked(e.currentTarget.checked ? null : [])} /> All stored accounts and the default AWS profile</label>
      ${picked !== null && list.map((a) => html`<label class="check" key=${a.id}><input type="checkbox" checked=${picked.includes(a.id)}
        onChange=${(e) => setPicked(e.currentTarget.checked ? [...picked, a.id] : picked.filter((x) => x !== a.id))} /> ${a.name} (${a.provider})</label>`)}
      <label class="check"><input type="checkbox" checked=${kube} onChange=${(e) => setKube(e.currentTarget.checked)} /> Include Kubernetes</label>
      <label class="check"><input type="checkbox" checked=${ai} onChange=${(e) => setAi(e.currentTarget.checked)} /> Include AI devices (GPU)</label>
    </fieldset>
    <button onClick=${start} disabled=${status?.busy}>${ctx.demo ? "Run demo scan" : "Run scan"}</button>
    ${progress && html`<div class="progress"><progress max="100" value=${pct} aria-label="Scan progress"></progress>
      <span>${pct}%</span> <span class="muted">${progress.message}</span></div>`}
    <${Status} status=${status} />
    ${ctx.lastScan && html`<h3>Findings of this scan</h3>
      <p>Total: <strong data-test="scan-total">${formatMoney(sumCost(ctx.lastScan), ctx.currency)}</strong> per month, ${ctx.lastScan.length} findings</p>
      <${FindingsTable} findings=${ctx.lastScan} currency=${ctx.currency} />`}
  </section>`;
}
