// The findings: filters, details, marking handled, the cleanup confirmation
// with its answer, and clearing the list.
import { useMemo, useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatMoney } from "../format.js";
import { providerLabel } from "../provider_forms.js";
import { Failed, Field, Status, html, useStatus } from "../ui.js";
import { findingKey, sumCost, useFindings, FindingsTable } from "./shared.js";

const distinct = (findings, member) => [...new Set(findings.map((f) => f[member]).filter(Boolean))].sort();

function Details({ finding, currency, onClose }) {
  return html`<div class="panel" role="dialog" aria-label="Finding" data-test="finding-details">
    <h3>${finding.id}</h3>
    <dl class="facts">
      <dt>Provider</dt><dd>${providerLabel(finding.provider)}</dd><dt>Type</dt><dd>${finding.resource_type}</dd>
      <dt>Region</dt><dd>${finding.region}</dd><dt>Action</dt><dd>${finding.action_type}</dd>
      <dt>Monthly cost</dt><dd>${formatMoney(finding.estimated_monthly_cost, currency)}</dd><dt>Details</dt><dd>${finding.details}</dd>
    </dl>
    <button class="secondary" onClick=${onClose}>Close</button></div>`;
}

// The cleanup answer: what was deleted and what was skipped and why.
function CleanupOutcome({ outcome, currency }) {
  if (!outcome) return null;
  return html`<div class="panel" data-test="cleanup-outcome" role="status">
    <h3>Cleanup</h3>
    <p>${outcome.deleted.length} deleted${outcome.demo ? " (demo mode: nothing was deleted at a provider)" : ""}, ${outcome.skipped.length} skipped.</p>
    ${outcome.deleted.length > 0 && html`<ul class="plain">${outcome.deleted.map((f) => html`<li key=${findingKey(f)}>Deleted ${f.id} (${formatMoney(f.estimated_monthly_cost, currency)})</li>`)}</ul>`}
    ${outcome.skipped.length > 0 && html`<ul class="plain">${outcome.skipped.map((s) => html`<li key=${s.id}>Skipped ${s.id}: ${s.reason}</li>`)}</ul>`}
  </div>`;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function cleanupQuestion(findings, currency) {
  const n = findings.length;
  return `Delete ${plural(n, "resource", "resources")} at ${n === 1 ? "its provider" : "their providers"} `
    + `(${formatMoney(sumCost(findings), currency)} per month)? This cannot be undone.`;
}

export function Resources({ ctx }) {
  const results = useFindings(ctx);
  const findings = results.findings;
  const [provider, setProvider] = useState("");
  const [type, setType] = useState("");
  const [search, setSearch] = useState("");
  const [picked, setPicked] = useState(null);
  const [selectedKeys, setSelected] = useState([]);
  const [note, setNote] = useState("Manual");
  const [confirming, setConfirming] = useState(null);
  const [outcome, setOutcome] = useState(null);
  const [status, run] = useStatus();

  const shown = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return findings.filter((f) => (!provider || f.provider === provider) && (!type || f.resource_type === type)
      && (!needle || `${f.id} ${f.details}`.toLowerCase().includes(needle)));
  }, [findings, provider, type, search]);
  const selected = new Set(selectedKeys);
  const chosen = shown.filter((f) => selected.has(findingKey(f)));
  // In demo mode the list is the demo scan's; what is done to it is kept there.
  const drop = (gone) => {
    const keys = new Set(gone.map(findingKey));
    setSelected((s) => s.filter((k) => !keys.has(k)));
    if (picked && keys.has(findingKey(picked))) setPicked(null);
    if (ctx.demo && ctx.lastScan) ctx.scanned(ctx.lastScan.filter((f) => !keys.has(findingKey(f))));
    else ctx.refresh();
  };

  const markHandled = async () => {
    const done = [];
    const r = await run(async () => {
      for (const f of chosen) {
        await invoke("mark_resource_handled", { id: f.id, provider: f.provider, note: note.trim() || null });
        done.push(f);
      }
    }, `Marked ${plural(chosen.length, "finding", "findings")} handled.`);
    if (done.length) drop(done);
    return r;
  };
  const askCleanup = () => {
    setOutcome(null);
    setConfirming({ deletable: chosen.filter((f) => f.action_type === "DELETE"), other: chosen.filter((f) => f.action_type !== "DELETE") });
  };
  const cleanup = async () => {
    const resources = confirming.deletable;
    const r = await run(() => invoke("confirm_cleanup", { resources, demoMode: ctx.demo }), "Cleanup finished.");
    setConfirming(null);
    if (!r.ok) return;
    const skipped = Array.isArray(r.answer?.skipped) ? r.answer.skipped : [];
    const skippedIds = new Set(skipped.map((s) => s.id));
    const deleted = resources.filter((f) => !skippedIds.has(f.id));
    setOutcome({ deleted, skipped, demo: ctx.demo });
    drop(deleted);
  };
  const clearAll = async () => {
    const r = await run(() => invoke("clear_scan_results", {}), "All findings cleared.");
    setConfirming(null);
    if (r.ok) {
      setSelected([]);
      setPicked(null);
      if (ctx.demo && ctx.lastScan) ctx.scanned([]);
      else ctx.refresh();
    }
  };

  const providers = distinct(findings, "provider");
  const types = distinct(findings.filter((f) => !provider || f.provider === provider), "resource_type");
  return html`<section class="resources">
    <h2>Resources</h2>
    <p>Total: <strong data-test="findings-total">${formatMoney(sumCost(shown), ctx.currency)}</strong> per month, ${shown.length === findings.length
      ? plural(shown.length, "finding", "findings") : `${shown.length} of ${plural(findings.length, "finding", "findings")}`}${ctx.demo && ctx.lastScan ? " (demo scan)" : ""}</p>
    <${Failed} error=${results.error} />
    <div class="row filters">
      <${Field} label="Provider"><select name="filter-provider" value=${provider} onChange=${(e) => { setProvider(e.currentTarget.value); setType(""); }}>
        <option value="">All providers</option>${providers.map((p) => html`<option key=${p} value=${p}>${providerLabel(p)}</option>`)}</select><//>
      <${Field} label="Type"><select name="filter-type" value=${type} onChange=${(e) => setType(e.currentTarget.value)}>
        <option value="">All types</option>${types.map((t) => html`<option key=${t} value=${t}>${t}</option>`)}</select><//>
      <${Field} label="Search"><input name="filter-search" type="search" value=${search} placeholder="id or details" onInput=${(e) => setSearch(e.currentTarget.value)} /><//>
      <button class="secondary" onClick=${() => setConfirming({ clear: true })} disabled=${findings.length === 0}>Clear all findings…</button>
    </div>
    ${chosen.length > 0 && html`<div class="row selection" data-test="selection">
      <span><b>${chosen.length}</b> selected · ${formatMoney(sumCost(chosen), ctx.currency)} per month</span>
      <${Field} label="Note"><input name="handled-note" value=${note} onInput=${(e) => setNote(e.currentTarget.value)} /><//>
      <button onClick=${markHandled} disabled=${status?.busy}>Mark handled</button>
      <button onClick=${askCleanup} disabled=${status?.busy}>Clean up…</button>
    </div>`}
    <${Status} status=${status} />
    ${confirming?.clear && html`<div class="panel confirm" role="dialog" aria-label="Clear findings">
      <p>Remove all ${findings.length} current findings? Handled resources and the scan history stay; the next scan finds them again.</p>
      <button class="danger" onClick=${clearAll}>Clear findings</button> <button class="secondary" onClick=${() => setConfirming(null)}>Cancel</button></div>`}
    ${confirming && !confirming.clear && html`<div class="panel confirm" role="dialog" aria-label="Confirm cleanup">
      ${confirming.deletable.length === 0 ? html`<p>None of the selected findings can be deleted: their action is not DELETE.</p>`
        : html`<p>${cleanupQuestion(confirming.deletable, ctx.currency)}</p>
          <ul class="plain">${confirming.deletable.map((f) => html`<li key=${findingKey(f)}>${providerLabel(f.provider)} · ${f.resource_type} · ${f.id}</li>`)}</ul>`}
      ${confirming.other.length > 0 && html`<p class="muted">${confirming.other.length} selected ${confirming.other.length === 1 ? "finding is" : "findings are"} left out: the action is not DELETE.</p>`}
      ${confirming.deletable.length > 0 && html`<button class="danger" onClick=${cleanup}>Delete</button>`} <button class="secondary" onClick=${() => setConfirming(null)}>Cancel</button>
    </div>`}
    <${CleanupOutcome} outcome=${outcome} currency=${ctx.currency} />
    ${picked && html`<${Details} finding=${picked} currency=${ctx.currency} onClose=${() => setPicked(null)} />`}
    <${FindingsTable} findings=${shown} currency=${ctx.currency} onPick=${setPicked} selected=${selected} onSelect=${setSelected} />
  </section>`;
}
