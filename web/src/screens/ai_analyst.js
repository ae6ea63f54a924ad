// The local analyst: the summary of a window with its breakdowns, the
// findings behind one bucket, and questions answered from the summary.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatDate, formatMoney, formatNumber, formatPercent } from "../format.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";

const BASIS = {
  latest_scan_in_window: "latest completed scan in the window",
  current_findings_fallback: "current findings (no completed scan in the window)",
  empty: "no data yet",
};
const DIMENSIONS = [["providers", "provider", "Providers"], ["accounts", "account", "Accounts"], ["resource_types", "resource_type", "Resource types"]];

function Delta({ money, count, currency }) {
  if (money === null || money === undefined) return html`<span class="muted">—</span>`;
  const sign = money > 0 ? "+" : "";
  return html`<span class=${money > 0 ? "ws-up" : money < 0 ? "ws-down" : ""}>${sign}${formatMoney(money, currency)}${count !== null && count !== undefined ? ` (${count > 0 ? "+" : ""}${count})` : ""}</span>`;
}

export function BreakdownTable({ rows, dimension, currency, onDrill, label }) {
  if (!rows.length) return html`<p class="muted">No ${label.toLowerCase()} buckets.</p>`;
  return html`<table class="ws-table" data-test=${`analyst-${dimension}`}><thead><tr><th>${label.replace(/s$/, "")}</th><th class="num">Monthly waste</th>
    <th class="num">Findings</th><th class="num">Share</th><th class="num">Change</th>${onDrill && html`<th></th>`}</tr></thead>
    <tbody>${rows.map((r) => html`<tr key=${r.key}><td>${r.label}</td><td class="num">${formatMoney(r.estimated_monthly_waste, currency)}</td>
      <td class="num">${r.findings}</td><td class="num">${formatPercent(r.share_pct / 100)}</td>
      <td class="num"><${Delta} money=${r.delta_monthly_waste} count=${r.delta_findings} currency=${currency} /></td>
      ${onDrill && html`<td><button class="secondary small" onClick=${() => onDrill(dimension, r.key)} aria-label=${`Drill into ${r.label}`}>Findings</button></td>`}</tr>`)}</tbody></table>`;
}

function Drilldown({ data, currency, close }) {
  return html`<div class="panel" role="region" aria-label="Analyst drilldown" data-test="drilldown">
    <div class="row"><h3>${data.selected_label} <small class="muted">(${data.dimension.replace("_", " ")})</small></h3>
      <button class="secondary small" onClick=${close}>Close</button></div>
    <p>${data.total_findings} findings, ${formatMoney(data.total_monthly_waste, currency)} per month.</p>
    ${data.notes.map((n) => html`<p class="ws-note" key=${n}>${n}</p>`)}
    ${data.rows.length ? html`<div class="ws-scroll"><table class="ws-table"><thead><tr><th>Resource</th><th>Provider</th><th>Region</th><th>Type</th><th>Account</th><th>Action</th><th>Details</th><th class="num">Monthly cost</th></tr></thead>
      <tbody>${data.rows.map((r, i) => html`<tr key=${`${r.provider}/${r.resource_id}/${i}`}><td class="ws-mono">${r.resource_id}</td><td>${r.provider}</td><td>${r.region}</td>
        <td>${r.resource_type}</td><td>${r.account_name ?? r.account_id ?? "—"}</td><td>${r.action_type}</td><td>${r.details}</td>
        <td class="num">${formatMoney(r.estimated_monthly_waste, currency)}</td></tr>`)}</tbody></table></div>`
      : html`<p class="muted">No findings in this bucket.</p>`}
  </div>`;
}

function Answer({ answer, currency, ask }) {
  return html`<div class="ws-answer" role="region" aria-label="Analyst answer" data-test="analyst-answer">
    <h4>${answer.headline}</h4><p>${answer.summary}</p>
    ${answer.highlights.length > 0 && html`<table class="ws-table"><thead><tr><th>${answer.highlights[0].dimension}</th><th class="num">Monthly waste</th><th class="num">Findings</th><th class="num">Share</th><th class="num">Change</th></tr></thead>
      <tbody>${answer.highlights.map((h) => html`<tr key=${h.key}><td>${h.label}</td><td class="num">${formatMoney(h.estimated_monthly_waste, currency)}</td><td class="num">${h.findings}</td>
        <td class="num">${formatPercent(h.share_pct / 100)}</td><td class="num"><${Delta} money=${h.delta_monthly_waste} count=${h.delta_findings} currency=${currency} /></td></tr>`)}</tbody></table>`}
    <div class="ws-suggest">${answer.follow_up_suggestions.map((s) => html`<button key=${s} class="secondary small" onClick=${() => ask(s)}>${s}</button>`)}</div>
    <p class="ws-note">Based on ${BASIS[answer.basis] ?? answer.basis}, last ${answer.window_days} days.</p>
    ${answer.notes.map((n) => html`<p class="ws-note" key=${n}>${n}</p>`)}
  </div>`;
}

export function Analyst({ ctx, windowDays }) {
  const summary = useCommand("get_ai_analyst_summary", { windowDays }, [windowDays, ctx.tick]);
  const [drill, setDrill] = useState(null);
  const [view, setView] = useState("providers");
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState(null);
  const [status, run] = useStatus();
  const s = summary.data;
  const drillInto = async (dimension, key) => {
    const r = await run(() => invoke("get_ai_analyst_drilldown", { windowDays, dimension, key }), "Drilldown loaded.");
    if (r.ok) setDrill(r.answer);
  };
  const ask = async (text) => {
    setQuestion(text);
    const r = await run(() => invoke("ask_ai_analyst_local", { question: text, windowDays }), "Answered.");
    if (r.ok) setAnswer(r.answer);
  };
  return html`<div>
    <h3>Analyst summary</h3><${Failed} error=${summary.error} />
    ${s && html`<div class="cards ws-cards" data-test="analyst-summary">
      <div class="card"><span>Monthly waste</span><strong>${formatMoney(s.total_monthly_waste, ctx.currency)}</strong>
        <small class="muted">change <${Delta} money=${s.delta_monthly_waste} count=${s.delta_findings} currency=${ctx.currency} /></small></div>
      <div class="card"><span>Findings</span><strong>${formatNumber(s.total_findings)}</strong><small class="muted">${s.scan_count_in_window} completed scans in ${s.window_days} days</small></div>
      <div class="card"><span>Source</span><strong class="ws-small">${BASIS[s.basis] ?? s.basis}</strong>
        <small class="muted">${s.latest_scan_at ? `scan of ${formatDate(s.latest_scan_at)}` : ""}</small></div>
    </div>
    ${s.notes.map((n) => html`<p class="ws-note" key=${n}>${n}</p>`)}
    <div class="row ws-toolbar" role="radiogroup" aria-label="Breakdown">
      <span class="muted">Breakdown by:</span>
      ${DIMENSIONS.map(([member, dimension, label]) => html`<button key=${member} role="radio" aria-checked=${member === view} data-breakdown=${dimension}
        class=${member === view ? "small" : "small secondary"} onClick=${() => setView(member)}>${label} (${s[member].length})</button>`)}
    </div>
    ${DIMENSIONS.filter(([member]) => member === view).map(([member, dimension, label]) => html`<${BreakdownTable} key=${member}
      rows=${s[member]} dimension=${dimension} label=${label} currency=${ctx.currency} onDrill=${drillInto} />`)}`}
    ${drill && html`<${Drilldown} data=${drill} currency=${ctx.currency} close=${() => setDrill(null)} />`}
    <h3>Ask the local analyst</h3>
    <form class="row" onSubmit=${(e) => { e.preventDefault(); ask(question); }} aria-label="Ask the local analyst">
      <${Field} label="Question"><input name="analyst-question" class="ws-wide" value=${question} placeholder="Which provider has the most waste?"
        onInput=${(e) => setQuestion(e.currentTarget.value)} /><//>
      <button type="submit">Ask</button>
    </form>
    <${Status} status=${status} />
    ${answer && html`<${Answer} answer=${answer} currency=${ctx.currency} ask=${ask} />`}
  </div>`;
}
