// The governance workspace: statistics, enriched findings with owners and
// handoff packs, org units and owners, and the lifecycle views.
import { useState } from "preact/hooks";
import { formatDate } from "../format.js";
import { Failed, html, useCommand } from "../ui.js";
import { GovernanceStats } from "./governance_stats.js";
import { EnrichedFindings } from "./governance_findings.js";
import { HandoffPackages } from "./governance_packages.js";
import { OrgUnits, Owners } from "./governance_people.js";
import "./workspace.css";

const TABS = [["stats", "Statistics"], ["findings", "Findings and handoff"], ["people", "Org units and owners"], ["lifecycle", "Lifecycle"]];
const STATUSES = ["detected", "triaged", "assigned", "in_progress", "verified", "closed"];

// The tab strip of a workspace screen.
function Tabs({ tabs, tab, setTab, label }) {
  return html`<div class="ws-tabs" role="tablist" aria-label=${label}>${tabs.map(([id, text]) => html`<button key=${id} role="tab"
    data-tab=${id} aria-selected=${id === tab} class=${id === tab ? "ws-tab active" : "ws-tab"} onClick=${() => setTab(id)}>${text}</button>`)}</div>`;
}

function Lifecycle({ lifecycle, summary, owners }) {
  const name = (id) => owners.data?.find((o) => o.id === id)?.display_name ?? id;
  const rows = lifecycle.data ?? [];
  return html`<div class="ws-grid2">
    <div><h3>By org unit</h3><${Failed} error=${summary.error} />
      ${(summary.data ?? []).length ? html`<table class="ws-table" data-test="org-summary"><thead><tr><th>Org unit</th>${STATUSES.map((s) => html`<th class="num" key=${s}>${s.replace("_", " ")}</th>`)}<th class="num">Total</th></tr></thead>
        <tbody>${summary.data.map((r) => html`<tr key=${r.org_unit_id}><td>${r.org_unit_name}${r.org_unit_name !== r.org_unit_id && html` <small class="muted">${r.org_unit_id}</small>`}</td>
          ${STATUSES.map((s) => html`<td class="num" key=${s}>${r[s]}</td>`)}<td class="num"><b>${r.total}</b></td></tr>`)}</tbody></table>`
        : !summary.loading && html`<p class="muted">No lifecycle records yet: assign an owner to a finding to start one.</p>`}</div>
    <div><h3>Lifecycle records</h3><${Failed} error=${lifecycle.error} />
      ${rows.length ? html`<div class="ws-scroll"><table class="ws-table" data-test="lifecycle"><thead><tr><th>Resource</th><th>Provider</th><th>Status</th><th>Owner</th><th>Due</th><th>Updated</th></tr></thead>
        <tbody>${rows.map((r) => html`<tr key=${r.resource_id}><td class="ws-mono">${r.resource_id}${r.reopen_reason && html`<br /><small class="muted">reopened: ${r.reopen_reason}</small>`}</td>
          <td>${r.provider}</td><td>${r.status}</td><td>${r.owner_id ? name(r.owner_id) : "—"}</td><td>${r.due_at ? formatDate(r.due_at) : "—"}</td><td>${formatDate(r.updated_at)}</td></tr>`)}</tbody></table></div>`
        : !lifecycle.loading && html`<p class="muted">No lifecycle records yet.</p>`}</div>
  </div>`;
}

export function Governance({ ctx }) {
  const [tab, setTab] = useState("stats");
  const [windowDays, setWindowDays] = useState(30);
  const [changed, setChanged] = useState(0);
  const [packed, setPacked] = useState(0);
  const reload = () => setChanged((n) => n + 1);
  const deps = [ctx.tick, changed];
  const units = useCommand("list_org_unit_records", {}, deps);
  const owners = useCommand("list_finding_owner_records", {}, deps);
  const lifecycle = useCommand("list_finding_lifecycle_records", {}, deps);
  const summary = useCommand("get_org_unit_lifecycle_summary", {}, deps);
  const findings = useCommand("get_enriched_scan_results", {}, deps);
  const packages = useCommand("list_handoff_package_records", {}, [ctx.tick, packed]);
  return html`<section class="ws"><h2>Governance</h2>
    <${Tabs} tabs=${TABS} tab=${tab} setTab=${setTab} label="Governance sections" />
    ${tab === "stats" && html`<${GovernanceStats} ctx=${ctx} windowDays=${windowDays} setWindowDays=${setWindowDays} />`}
    ${tab === "findings" && html`<${EnrichedFindings} ctx=${ctx} findings=${findings} owners=${owners} lifecycle=${lifecycle}
      reload=${reload} packagesChanged=${() => setPacked((n) => n + 1)} />
      <${HandoffPackages} ctx=${ctx} packages=${packages} />`}
    ${tab === "people" && html`<div class="ws-grid2 ws-people"><${OrgUnits} units=${units} reload=${reload} />
      <${Owners} owners=${owners} units=${units} lifecycle=${lifecycle} reload=${reload} /></div>`}
    ${tab === "lifecycle" && html`<${Lifecycle} lifecycle=${lifecycle} summary=${summary} owners=${owners} />`}
  </section>`;
}
