// Stored handoff packages: the recent list, one package opened, and the
// export of a package's three files.
import { useState } from "preact/hooks";
import { errorText, invoke } from "../bridge.js";
import { base64Utf8, formatDate, formatMoney, formatNumber } from "../format.js";
import { Failed, Status, html, useStatus } from "../ui.js";

// Saves [name, text] pairs through the export command and shows the first
// file in the file manager; answers the saved paths.
export async function saveTexts(files) {
  const paths = [];
  for (const [filename, text] of files) {
    paths.push(await invoke("save_export_file", { filename, base64Data: base64Utf8(text), openAfterSave: false }));
  }
  if (paths.length) await invoke("reveal_export_file", { path: paths[0] });
  return paths;
}

export function HandoffPackages({ ctx, packages }) {
  const [detail, setDetail] = useState(null);
  const [status, run, setStatus] = useStatus();
  const list = Array.isArray(packages.data) ? packages.data : [];
  const openOne = async (id) => {
    const r = await run(() => invoke("get_handoff_package_record", { packageId: id }), `Opened handoff package ${id}.`);
    if (r.ok) setDetail(r.answer);
  };
  const reexport = async (id) => {
    setStatus({ busy: true, text: "Working…" });
    try {
      const d = await invoke("get_handoff_package_record", { packageId: id });
      await saveTexts([[d.artifacts.summary_txt, d.summary_text], [d.artifacts.findings_csv, d.findings_csv],
        [d.artifacts.manifest_json, `${JSON.stringify(d.manifest_json, null, 2)}\n`]]);
      setStatus({ ok: true, text: `Re-exported handoff package ${d.package_id}.` });
    } catch (e) {
      setStatus({ ok: false, text: `Failed to re-export handoff package: ${errorText(e)}` });
    }
  };
  return html`<div>
    <div class="row"><h3>Recent Handoff Packages</h3><button class="secondary small" onClick=${packages.reload}>Refresh Packages</button></div>
    <${Failed} error=${packages.error} />
    ${list.length === 0 && !packages.loading && !packages.error
      && html`<p class="muted">No saved handoff packages yet. Create one from the current filtered findings to make it reusable.</p>`}
    <ul class="plain ws-packages" data-test="packages">${list.slice(0, 6).map((p) => html`<li key=${p.package_id}>
      <b>${p.scope_type}</b> · ${p.audience} ${p.include_sensitive_fields && html`<span class="ws-badge ws-high">sensitive included</span>`}
      <span class="ws-mono">${p.package_id}</span><br />
      ${p.findings_count} findings, ${formatMoney(p.identified_savings_monthly, ctx.currency)}/mo savings, ${formatNumber(p.estimated_co2e_kg_monthly, 2)} kg/mo CO2e, created ${formatDate(p.created_at)}.
      <br /><small class="muted">${p.artifacts.summary_txt} · ${p.artifacts.findings_csv} · ${p.artifacts.manifest_json}</small>
      <div class="row"><button class="secondary small" onClick=${() => openOne(p.package_id)} aria-label=${`Open ${p.package_id}`}>Open</button>
        <button class="secondary small" onClick=${() => reexport(p.package_id)} aria-label=${`Re-export ${p.package_id}`}>Re-export</button></div></li>`)}</ul>
    <${Status} status=${status} />
    ${detail && html`<div class="panel" role="region" aria-label="Handoff package" data-test="package-detail">
      <div class="row"><h3>${detail.package_id}</h3><button class="secondary small" onClick=${() => setDetail(null)}>Close</button></div>
      <pre class="output ws-pre">${detail.summary_text}</pre>
      <details><summary>Findings CSV</summary><pre class="output ws-pre">${detail.findings_csv.replace(/^\uFEFF/, "")}</pre></details>
      <details><summary>Manifest</summary><pre class="output ws-pre">${JSON.stringify(detail.manifest_json, null, 2)}</pre></details>
    </div>`}
  </div>`;
}
