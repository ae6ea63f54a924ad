// Pieces that several screens use: the provider list, the findings shown and
// their table.
import { formatMoney } from "../format.js";
import { Failed, html, useCommand } from "../ui.js";

export const PROVIDERS = ["aws", "azure", "gcp", "digitalocean", "linode", "vultr", "hetzner", "civo", "scaleway", "ovh",
  "upcloud", "gcore", "contabo", "ionos", "equinix", "exoscale", "leaseweb", "openstack", "rackspace", "oracle",
  "alibaba", "tencent", "huawei", "ibm", "cloudflare"];

export const value = (set) => (e) => set(e.currentTarget.value);

export const sumCost = (findings) => findings.reduce((s, f) => s + (f.estimated_monthly_cost || 0), 0);

// The findings shown: in demo mode those of the last demo scan, otherwise the
// stored current findings.

export function useFindings(ctx) {
  const results = useCommand("get_scan_results", {}, [ctx.tick]);
  if (ctx.demo && ctx.lastScan) return { findings: ctx.lastScan, error: null };
  return { findings: Array.isArray(results.data) ? results.data : [], error: results.error };
}

export function byProvider(findings) {
  const totals = new Map();
  for (const f of findings) totals.set(f.provider, (totals.get(f.provider) ?? 0) + (f.estimated_monthly_cost || 0));
  return [...totals.entries()].sort((a, b) => b[1] - a[1]);
}

export function FindingsTable({ findings, currency, onPick }) {
  if (!findings.length) return html`<p class="muted">No findings.</p>`;
  return html`<table class="findings">
    <thead><tr><th>Provider</th><th>Type</th><th>Resource</th><th>Region</th><th>Details</th><th class="num">Monthly cost</th></tr></thead>
    <tbody>${findings.map((f) => html`<tr key=${f.provider + f.id}>
      <td>${f.provider}</td><td>${f.resource_type}</td>
      <td>${onPick ? html`<button class="link" onClick=${() => onPick(f)}>${f.id}</button>` : f.id}</td>
      <td>${f.region}</td><td>${f.details}</td>
      <td class="num">${formatMoney(f.estimated_monthly_cost, currency)}</td></tr>`)}</tbody></table>`;
}

export function Summary({ title, name, args, deps }) {
  const r = useCommand(name, args, deps);
  return html`<div><h3>${title}</h3><${Failed} error=${r.error} />
    ${r.data !== undefined && html`<pre class="output">${JSON.stringify(r.data, null, 2)}</pre>`}</div>`;
}
