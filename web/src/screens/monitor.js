// The monitor: idle and high-load resources over time, and the current
// metrics of the monitored resources.
import { useMemo, useState } from "preact/hooks";
import { formatDate, formatNumber } from "../format.js";
import { Chart, Failed, html, useCommand } from "../ui.js";
import "./workspace.css";

// null: the latest collections, without a window.
const WINDOWS = [[null, "Latest 24"], [1, "1 day"], [7, "7 days"], [30, "30 days"], [90, "90 days"]];
const cpuOf = (m) => (typeof m.cpu_utilization === "number" ? m.cpu_utilization : null);
const short = (t) => (t.length > 10 ? `${t.slice(0, 9)}…` : t);
const loadOf = (cpu) => (cpu === null ? "" : cpu < 2 ? "idle" : cpu > 80 ? "high load" : "");

export function Monitor({ ctx }) {
  const [windowDays, setWindowDays] = useState(7);
  const snaps = useCommand("get_monitor_snapshots", { demoMode: ctx.demo, windowDays }, [ctx.demo, ctx.tick, windowDays]);
  const metrics = useCommand("get_resource_metrics", { demoMode: ctx.demo }, [ctx.demo, ctx.tick]);
  const points = Array.isArray(snaps.data) ? snaps.data : [];
  const rows = Array.isArray(metrics.data) ? metrics.data : [];
  const series = useMemo(() => [points.map((p) => p.collected_at), points.map((p) => p.total_resources),
    points.map((p) => p.idle_resources), points.map((p) => p.high_load_resources)], [snaps.data]);
  const withCpu = useMemo(() => rows.filter((m) => cpuOf(m) !== null).slice(0, 12), [metrics.data]);
  const cpu = useMemo(() => [withCpu.map((_, i) => i), withCpu.map(cpuOf)], [withCpu]);
  const latest = points[points.length - 1];
  return html`<section class="ws"><h2>Monitor</h2>
    <div class="row ws-toolbar" role="radiogroup" aria-label="Monitor window">
      <span class="muted">Window:</span>
      ${WINDOWS.map(([w, label]) => html`<button key=${label} role="radio" aria-checked=${w === windowDays} data-window=${w ?? "latest"}
        class=${w === windowDays ? "small" : "small secondary"} onClick=${() => setWindowDays(w)}>${label}</button>`)}
      ${ctx.demo && html`<span class="muted">demo data</span>`}
    </div>
    <${Failed} error=${snaps.error} />
    ${latest && html`<div class="cards ws-cards" data-test="monitor-latest">
      <div class="card"><span>Monitored resources</span><strong>${formatNumber(latest.total_resources)}</strong><small class="muted">${formatDate(latest.collected_at)}</small></div>
      <div class="card"><span>Idle (CPU below 2%)</span><strong>${formatNumber(latest.idle_resources)}</strong></div>
      <div class="card"><span>High load (CPU above 80%)</span><strong>${formatNumber(latest.high_load_resources)}</strong></div>
      <div class="card"><span>Collections shown</span><strong>${formatNumber(points.length)}</strong></div>
    </div>`}
    ${points.length > 0 ? html`<${Chart} title="Monitored resources over time" data=${series} height=${220}
        series=${[{ label: "Total", stroke: "#2563eb" }, { label: "Idle", stroke: "#f59e0b" }, { label: "High load", stroke: "#b91c1c" }]} />`
      : !snaps.loading && !snaps.error && html`<p class="muted">No metric collections in this window yet.</p>`}
    <h3>Current metrics</h3><${Failed} error=${metrics.error} />
    ${withCpu.length > 0 && html`<${Chart} title="CPU utilization (%)" bars data=${cpu} height=${180}
        xLabels=${withCpu.map((m) => short(m.name || m.id))} series=${[{ label: "CPU %", stroke: "#7c3aed" }]} />`}
    ${rows.length ? html`<div class="ws-scroll"><table class="ws-table" data-test="metrics"><thead><tr><th>Name</th><th>Provider</th><th>Region</th><th>Type</th><th>Status</th>
        <th class="num">CPU %</th><th class="num">Network in (MB)</th><th class="num">Connections</th><th>Updated</th><th>Source</th></tr></thead>
      <tbody>${rows.map((m) => html`<tr key=${`${m.provider}/${m.id}`}><td>${m.name || m.id}${m.name && m.name !== m.id ? html`<br /><small class="ws-mono muted">${m.id}</small>` : ""}</td>
        <td>${m.provider}</td><td>${m.region}</td><td>${m.resource_type}</td><td>${m.status}${loadOf(cpuOf(m)) && html` <span class=${cpuOf(m) > 80 ? "ws-badge ws-urgent" : "ws-badge ws-medium"}>${loadOf(cpuOf(m))}</span>`}</td>
        <td class="num">${formatNumber(m.cpu_utilization, 1)}</td><td class="num">${formatNumber(m.network_in_mb, 1)}</td><td class="num">${formatNumber(m.connections)}</td>
        <td>${formatDate(m.updated_at)}</td><td>${m.source}</td></tr>`)}</tbody></table></div>`
      : !metrics.loading && !metrics.error && html`<p class="muted">No metrics collected yet.</p>`}
  </section>`;
}
