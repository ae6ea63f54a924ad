// The dashboard: savings, counts, findings by provider and by type, and the
// savings trend.
import { useMemo } from "preact/hooks";
import { CURRENCIES, currencyOf, formatMoney } from "../format.js";
import { groupFindings, providerLabel } from "../provider_forms.js";
import { Chart, Failed, html, useCommand } from "../ui.js";
import { GroupTable, sumCost, useFindings } from "./shared.js";

// Bars of the type chart, and the length of a bar's label.
const TYPE_BARS = 10;
const shortLabel = (text) => (text.length > 13 ? `${text.slice(0, 12)}…` : text);

function Card({ label, value, test }) {
  return html`<div class="card"><span>${label}</span><strong data-test=${test}>${value}</strong></div>`;
}

export function Dashboard({ ctx }) {
  const stats = useCommand("get_dashboard_stats", { demoMode: ctx.demo }, [ctx.demo, ctx.tick]);
  const scans = useCommand("get_scan_history", {}, [ctx.tick]);
  const results = useFindings(ctx);
  const findings = results.findings;
  const code = currencyOf(ctx.currency);
  const rate = CURRENCIES[code].rate;
  const providers = useMemo(() => groupFindings(findings, "provider"), [findings]);
  const types = useMemo(() => groupFindings(findings, "resource_type"), [findings]);
  const saved = Array.isArray(stats.data?.history) ? stats.data.history.filter((p) => Array.isArray(p) && Number.isFinite(p[1])) : [];
  const scanRows = !ctx.demo && Array.isArray(scans.data) ? [...scans.data].sort((a, b) => a.scanned_at - b.scanned_at) : [];

  const providerData = useMemo(() => [providers.map((_, i) => i), providers.map((g) => g.cost * rate)], [providers, rate]);
  const typeData = useMemo(() => {
    const top = types.slice(0, TYPE_BARS);
    return [top.map((_, i) => i), top.map((g) => g.count)];
  }, [types]);
  const savedData = useMemo(() => [saved.map((p) => p[0]), saved.map((p) => p[1] * rate)], [stats.data, rate]);
  const wasteData = useMemo(() => [scanRows.map((h) => h.scanned_at), scanRows.map((h) => h.total_waste * rate)], [scans.data, ctx.demo, rate]);

  const total = stats.data && Number.isFinite(stats.data.total_savings) ? stats.data.total_savings : sumCost(findings);
  const count = stats.data?.wasted_resource_count ?? findings.length;
  const savedSoFar = saved.length ? saved[saved.length - 1][1] : 0;
  return html`<section class="dashboard">
    <h2>Dashboard${ctx.demo ? html` <span class="badge">demo data</span>` : ""}</h2>
    <div class="cards">
      <${Card} label="Potential monthly savings" value=${formatMoney(total, ctx.currency)} test="total" />
      <${Card} label="Wasted resources" value=${count} test="count" />
      <${Card} label="Cleanups" value=${stats.data?.cleanup_count ?? 0} />
      <${Card} label="Saved by cleanups" value=${formatMoney(savedSoFar, ctx.currency)} />
    </div>
    <${Failed} error=${stats.error} /><${Failed} error=${results.error} /><${Failed} error=${ctx.demo ? null : scans.error} />
    ${findings.length === 0 && !results.loading && html`<p class="muted">No current findings: run a scan to fill the dashboard.</p>`}
    <div class="chart-row">
      ${findings.length > 0 && html`<div><${Chart} title="Monthly cost by provider" bars data=${providerData}
          xLabels=${providers.map((g) => shortLabel(providerLabel(g.key)))} series=${[{ label: code, stroke: "#2563eb" }]} /></div>`}
      ${saved.length > 0 && html`<div><${Chart} title=${`Saved over time (${code})`} data=${savedData} series=${[{ label: "Saved", stroke: "#16a34a" }]} /></div>`}
    </div>
    ${findings.length > 0 && html`<${Chart} title=${types.length > TYPE_BARS ? `Findings by type (the ${TYPE_BARS} costliest)` : "Findings by type"} bars
        data=${typeData} xLabels=${types.slice(0, TYPE_BARS).map((g) => shortLabel(g.key))} series=${[{ label: "Findings", stroke: "#9333ea" }]} height=${200} />`}
    ${scanRows.length > 0 && html`<${Chart} title=${`Monthly waste found per scan (${code})`} data=${wasteData}
        series=${[{ label: "Waste", stroke: "#dc2626" }]} height=${200} />`}
    ${findings.length > 0 && html`<div class="chart-row">
      <${GroupTable} groups=${providers} title="Provider" currency=${ctx.currency} label=${providerLabel} />
      <${GroupTable} groups=${types} title="Type" currency=${ctx.currency} />
    </div>`}
  </section>`;
}
