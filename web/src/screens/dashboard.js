// The dashboard: savings, counts and charts.
import { useMemo } from "preact/hooks";
import { CURRENCIES, currencyOf, formatMoney } from "../format.js";
import { Chart, Failed, html, useCommand } from "../ui.js";
import { sumCost, useFindings, byProvider } from "./shared.js";

export function Dashboard({ ctx }) {
  const stats = useCommand("get_dashboard_stats", { demoMode: ctx.demo }, [ctx.demo, ctx.tick]);
  const results = useFindings(ctx);
  const findings = results.findings;
  const providers = useMemo(() => byProvider(findings), [findings]);
  const total = sumCost(findings);
  const history = stats.data?.history ?? [];
  return html`<section>
    <h2>Dashboard</h2>
    <div class="cards">
      <div class="card"><span>Potential monthly savings</span><strong data-test="total">${formatMoney(stats.data?.total_savings ?? total, ctx.currency)}</strong></div>
      <div class="card"><span>Wasted resources</span><strong>${stats.data?.wasted_resource_count ?? findings.length}</strong></div>
      <div class="card"><span>Cleanups</span><strong>${stats.data?.cleanup_count ?? 0}</strong></div>
    </div>
    <${Failed} error=${stats.error} /><${Failed} error=${results.error} />
    ${providers.length > 0 && html`<${Chart} title="Monthly cost by provider" bars
        data=${[providers.map((_, i) => i), providers.map((p) => p[1] * CURRENCIES[currencyOf(ctx.currency)].rate)]}
        xLabels=${providers.map((p) => p[0])} series=${[{ label: currencyOf(ctx.currency), stroke: "#2563eb" }]} />`}
    ${history.length > 0 && html`<${Chart} title="Saved over time"
        data=${[history.map((p) => p[0]), history.map((p) => p[1] * CURRENCIES[currencyOf(ctx.currency)].rate)]} series=${[{ label: "Saved", stroke: "#16a34a" }]} />`}
    <h3>Findings by type</h3>
    <ul class="plain">${Object.entries(findings.reduce((m, f) => ({ ...m, [f.resource_type]: (m[f.resource_type] ?? 0) + 1 }), {}))
      .map(([t, n]) => html`<li key=${t}>${t}: ${n}</li>`)}</ul>
  </section>`;
}
