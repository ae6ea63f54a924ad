// Governance statistics of a window: scorecard, daily trend, providers,
// accounts and the scan-error taxonomy.
import { useMemo } from "preact/hooks";
import { CURRENCIES, currencyOf, formatDate, formatMoney, formatNumber, formatPercent } from "../format.js";
import { Chart, Failed, html, useCommand } from "../ui.js";

export const GOVERNANCE_WINDOWS = [7, 30, 90];

// A window day (00:00 UTC) as a date in the operator's locale.
const day = (ts) => new Intl.DateTimeFormat(navigator.language, { dateStyle: "medium", timeZone: "UTC" }).format(new Date(ts * 1000));

// The statistics carry percentages already rounded to one decimal.
const pct = (v) => formatPercent(v / 100);
const num = (v) => formatNumber(v, 2);

function Card({ label, value, hint }) {
  return html`<div class="card"><span>${label}</span><strong>${value}</strong>${hint && html`<small class="muted">${hint}</small>`}</div>`;
}

export function GovernanceStats({ ctx, windowDays, setWindowDays }) {
  const r = useCommand("get_governance_stats", { windowDays, demoMode: ctx.demo }, [windowDays, ctx.demo, ctx.tick]);
  const s = r.data;
  const c = s?.scorecard;
  const rate = CURRENCIES[currencyOf(ctx.currency)].rate;
  const daily = s?.daily ?? [];
  const savingsData = useMemo(() => [daily.map((d) => d.day_ts), daily.map((d) => d.savings * rate)], [s, rate]);
  const checksData = useMemo(() => [daily.map((d) => d.day_ts), daily.map((d) => d.scan_runs), daily.map((d) => d.scan_checks_failed)], [s]);
  return html`<div>
    <div class="row ws-toolbar" role="radiogroup" aria-label="Statistics window">
      <span class="muted">Window:</span>
      ${GOVERNANCE_WINDOWS.map((w) => html`<button key=${w} role="radio" aria-checked=${w === windowDays} data-window=${w}
        class=${w === windowDays ? "small" : "small secondary"} onClick=${() => setWindowDays(w)}>${w} days</button>`)}
      ${s && html`<span class="muted" data-test="gov-window">${day(s.window_start_ts)} – ${day(s.window_end_ts)}${ctx.demo ? " · demo data" : ""}</span>`}
    </div>
    <${Failed} error=${r.error} />
    ${c && html`<div class="cards ws-cards" data-test="gov-scorecard">
      <${Card} label="Identified savings" value=${formatMoney(c.identified_savings, ctx.currency)} hint="per month" />
      <${Card} label="Scan runs" value=${num(c.scan_runs)} hint=${`${pct(c.positive_scan_rate_pct)} found waste`} />
      <${Card} label="Findings" value=${num(c.findings)} hint=${`${num(c.avg_findings_per_scan)} per scan`} />
      <${Card} label="Check success" value=${pct(c.scan_check_success_rate_pct)} hint=${`${num(c.scan_checks_failed)} of ${num(c.scan_checks_attempted)} failed`} />
      <${Card} label="Estimated CO2e" value=${`${num(c.estimated_co2e_kg_monthly)} kg`} hint="per month" />
      <${Card} label="Accounts / providers" value=${`${num(c.active_accounts)} / ${num(c.active_providers)}`} hint=${c.last_scan_at ? `last scan ${formatDate(c.last_scan_at)}` : "no scan in window"} />
      <${Card} label="Lifecycle open" value=${`${num(c.lifecycle_open)} of ${num(c.lifecycle_total)}`}
        hint=${`closed ${pct(c.closure_rate_pct)} · overdue ${pct(c.overdue_rate_pct)} · reopened ${pct(c.reopened_rate_pct)}`} />
    </div>`}
    ${daily.length > 0 && html`<div class="ws-charts">
      <${Chart} title="Identified savings per day" data=${savingsData} series=${[{ label: currencyOf(ctx.currency), stroke: "#16a34a" }]} height=${200} />
      <${Chart} title="Scan runs and failed checks per day" data=${checksData}
        series=${[{ label: "Scan runs", stroke: "#2563eb" }, { label: "Failed checks", stroke: "#b91c1c" }]} height=${200} />
    </div>`}
    ${s && html`<div class="ws-grid3">
      <div><h3>Providers</h3>
        ${s.providers.length ? html`<table class="ws-table" data-test="gov-providers"><thead><tr><th>Provider</th><th class="num">Scans</th><th class="num">Findings</th><th class="num">Savings</th></tr></thead>
          <tbody>${s.providers.map((p) => html`<tr key=${p.provider}><td>${p.provider}</td><td class="num">${p.scan_runs}</td><td class="num">${p.findings}</td><td class="num">${formatMoney(p.savings, ctx.currency)}</td></tr>`)}</tbody></table>`
          : html`<p class="muted">No provider had findings in this window.</p>`}</div>
      <div><h3>Accounts</h3>
        ${s.accounts.length ? html`<table class="ws-table"><thead><tr><th>Account</th><th class="num">Scans</th><th class="num">Coverage</th></tr></thead>
          <tbody>${s.accounts.map((a) => html`<tr key=${a.account}><td>${a.account}</td><td class="num">${a.scan_runs}</td><td class="num">${pct(a.coverage_pct)}</td></tr>`)}</tbody></table>`
          : html`<p class="muted">No scanned accounts in this window.</p>`}</div>
      <div><h3>Scan errors (${s.error_taxonomy.total_failed_checks} failed checks)</h3>
        <table class="ws-table"><thead><tr><th>Category</th><th class="num">Count</th><th class="num">Share</th></tr></thead>
          <tbody>${s.error_taxonomy.categories.map((e) => html`<tr key=${e.category}><td>${e.label}</td><td class="num">${e.count}</td><td class="num">${pct(e.ratio_pct)}</td></tr>`)}</tbody></table></div>
    </div>`}
  </div>`;
}
