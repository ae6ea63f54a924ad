// Pieces that several screens use: the provider list, the findings shown and
// their table, the proxy choice.
import { formatMoney } from "../format.js";
import { PROVIDER_FORMS, groupFindings, providerLabel } from "../provider_forms.js";
import { Failed, Field, html, useCommand } from "../ui.js";
import "./findings.css";

export const PROVIDERS = PROVIDER_FORMS.map((p) => p.key);

export const value = (set) => (e) => set(e.currentTarget.value);

export const sumCost = (findings) => findings.reduce((s, f) => s + (Number.isFinite(f.estimated_monthly_cost) ? f.estimated_monthly_cost : 0), 0);

export const findingKey = (f) => `${f.provider}\u0000${f.id}`;

// The findings shown: in demo mode those of the last demo scan, otherwise the
// stored current findings.
export function useFindings(ctx) {
  const results = useCommand("get_scan_results", {}, [ctx.tick]);
  if (ctx.demo && ctx.lastScan) return { findings: ctx.lastScan, error: null, loading: false };
  return { findings: Array.isArray(results.data) ? results.data : [], error: results.error, loading: results.loading };
}

export function byProvider(findings) {
  return groupFindings(findings, "provider").map((g) => [g.key, g.cost]);
}

// The findings table; with `selected` (a Set of finding keys) and `onSelect`
// each row has a check box.
export function FindingsTable({ findings, currency, onPick, selected, onSelect }) {
  if (!findings.length) return html`<p class="muted">No findings.</p>`;
  const selectable = Boolean(selected && onSelect);
  const all = selectable && findings.every((f) => selected.has(findingKey(f)));
  return html`<table class="findings">
    <thead><tr>
      ${selectable && html`<th class="pick"><input type="checkbox" aria-label="Select all findings" checked=${all}
        onChange=${(e) => onSelect(e.currentTarget.checked ? findings.map(findingKey) : [])} /></th>`}
      <th>Provider</th><th>Type</th><th>Resource</th><th>Region</th><th>Details</th><th>Action</th><th class="num">Monthly cost</th></tr></thead>
    <tbody>${findings.map((f) => {
      const key = findingKey(f);
      return html`<tr key=${key} class=${selectable && selected.has(key) ? "picked" : ""}>
      ${selectable && html`<td class="pick"><input type="checkbox" aria-label=${`Select ${f.id}`} checked=${selected.has(key)}
        onChange=${(e) => onSelect(e.currentTarget.checked ? [...selected, key] : [...selected].filter((k) => k !== key))} /></td>`}
      <td>${providerLabel(f.provider)}</td><td>${f.resource_type}</td>
      <td class="id">${onPick ? html`<button class="link" onClick=${() => onPick(f)}>${f.id}</button>` : f.id}</td>
      <td>${f.region}</td><td>${f.details}</td><td>${f.action_type}</td>
      <td class="num">${formatMoney(f.estimated_monthly_cost, currency)}</td></tr>`;
    })}</tbody></table>`;
}

// Counts and costs of findings by one member, as a table beside its chart.
export function GroupTable({ groups, title, currency, label = (k) => k }) {
  if (!groups.length) return null;
  return html`<table class="groups" aria-label=${title}>
    <thead><tr><th>${title}</th><th class="num">Findings</th><th class="num">Monthly cost</th></tr></thead>
    <tbody>${groups.map((g) => html`<tr key=${g.key}><td>${label(g.key)}</td><td class="num">${g.count}</td>
      <td class="num">${formatMoney(g.cost, currency)}</td></tr>`)}</tbody></table>`;
}

// The proxy choice of a connection test or an account: the global setting
// (no value), direct, or a stored proxy profile.
export function ProxyChoice({ name, value: chosen, onChange, profiles, label = "Proxy" }) {
  return html`<${Field} label=${label}><select name=${name} value=${chosen} onChange=${(e) => onChange(e.currentTarget.value)}>
    <option value="">Global proxy setting</option>
    <option value="__direct__">Direct (no proxy)</option>
    ${profiles.map((p) => html`<option key=${p.id} value=${p.id}>${p.name} (${p.protocol}://${p.host}:${p.port})</option>`)}
  </select><//>`;
}

// "" (the global setting) is sent as no value.
export const proxyArg = (choice) => (choice ? choice : null);

export function Summary({ title, name, args, deps }) {
  const r = useCommand(name, args, deps);
  return html`<div><h3>${title}</h3><${Failed} error=${r.error} />
    ${r.data !== undefined && html`<pre class="output">${JSON.stringify(r.data, null, 2)}</pre>`}</div>`;
}
