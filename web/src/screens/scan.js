// Starting a scan and following its progress; collecting monitoring metrics.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../bridge.js";
import { formatMoney, progressPercent } from "../format.js";
import { blankToNull, providerLabel, scanArgs } from "../provider_forms.js";
import { Field, Status, html, useCommand, useStatus } from "../ui.js";
import { sumCost, FindingsTable } from "./shared.js";

function Progress({ progress }) {
  if (!progress) return null;
  const pct = progressPercent(progress.current, progress.total);
  const total = progress.total > 0 ? progress.total : 1;
  return html`<div class="progress" data-test="scan-progress">
    <progress max="100" value=${pct} aria-label="Scan progress" aria-valuetext=${`${pct}%`}></progress>
    <span class="pct">${pct}%</span>${!progress.placeholder && html`<span class="muted">step ${progress.current} of ${total}</span>`}
    <span class="message">${progress.message}</span></div>`;
}

function Metrics({ metrics }) {
  if (!metrics) return null;
  if (!metrics.length) return html`<p class="muted">No metrics were collected.</p>`;
  const shown = metrics.slice(0, 12);
  const num = (v, digits = 1) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "—");
  return html`<table class="compact" data-test="metrics"><thead><tr><th>Resource</th><th>Provider</th><th>Region</th><th>Status</th>
    <th class="num">CPU %</th><th class="num">Network in, MB</th></tr></thead>
    <tbody>${shown.map((m) => html`<tr key=${m.provider + m.id}><td>${m.name || m.id}</td><td>${providerLabel(m.provider)}</td><td>${m.region}</td>
      <td>${m.status}</td><td class="num">${num(m.cpu_utilization)}</td><td class="num">${num(m.network_in_mb)}</td></tr>`)}</tbody></table>
    ${metrics.length > shown.length && html`<p class="muted">${metrics.length - shown.length} more on the Monitor screen.</p>`}`;
}

export function Scan({ ctx }) {
  const [progress, setProgress] = useState(null);
  const [status, run] = useStatus();
  const [metricsStatus, runMetrics] = useStatus();
  const [metrics, setMetrics] = useState(null);
  const [result, setResult] = useState(null);
  const accounts = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const profiles = useCommand("list_aws_profiles", {}, [ctx.tick]);
  const [form, setForm] = useState({ mode: "all", picked: [], awsProfile: "", awsRegion: "", kube: false, kubeconfigPath: "",
    kubeContext: "", ai: false });
  const set = (k) => (e) => setForm({ ...form, [k]: e.currentTarget.type === "checkbox" ? e.currentTarget.checked : e.currentTarget.value });
  useEffect(() => listen("scan-progress", (p) => setProgress(p)), []);
  const list = Array.isArray(accounts.data) ? accounts.data : [];
  const awsList = Array.isArray(profiles.data) ? profiles.data : [];
  const keys = [...awsList.map((p) => [`aws_local:${p.name}`, `AWS profile ${p.name}`]), ...list.map((a) => [a.id, `${a.name} (${providerLabel(a.provider)})`])];
  const toggle = (key) => (e) => setForm({ ...form, picked: e.currentTarget.checked ? [...form.picked, key] : form.picked.filter((k) => k !== key) });

  const start = async () => {
    if (!ctx.demo && form.mode === "chosen" && form.picked.length === 0 && !form.kube && !form.ai) {
      run(() => Promise.reject("Choose at least one account, Kubernetes or the AI devices."));
      return;
    }
    setProgress({ current: 0, total: 1, message: "Starting scan…", placeholder: true });
    const r = await run(() => invoke("run_scan", scanArgs(form, ctx.demo)), "Scan finished.");
    // A scan that announced no step leaves no bar behind.
    setProgress((p) => (p && p.placeholder ? null : p));
    if (!r.ok) return;
    const found = Array.isArray(r.answer) ? r.answer : [];
    setResult(found);
    // Only a demo scan's findings stand in for the stored ones elsewhere.
    ctx.scanned(ctx.demo ? found : null);
  };
  const collect = async () => {
    const args = { awsProfile: form.awsProfile || null, awsRegion: blankToNull(form.awsRegion) };
    const r = await runMetrics(() => invoke("collect_metrics", args));
    if (r.ok) {
      const rows = Array.isArray(r.answer) ? r.answer : [];
      setMetrics(rows);
      runMetrics(() => Promise.resolve(`Collected ${rows.length} metrics.`));
    }
  };
  const busy = Boolean(status?.busy);
  return html`<section class="scan">
    <h2>Scan</h2>
    <div class="columns">
      <fieldset disabled=${busy}><legend>Accounts</legend>
        ${ctx.demo ? html`<p class="muted">Demo mode: the scan answers the demo findings and calls no provider.</p>` : html`
        <label class="check"><input type="radio" name="scan-mode" checked=${form.mode === "all"} onChange=${() => setForm({ ...form, mode: "all" })} /> All stored accounts</label>
        ${form.mode === "all" && html`<div class="indent"><${Field} label="With the AWS profile"><select name="scan-aws-profile" value=${form.awsProfile} onChange=${set("awsProfile")}>
          <option value="">No AWS profile</option>
          ${awsList.map((p) => html`<option key=${p.name} value=${p.name}>${p.name}</option>`)}</select><//></div>`}
        <label class="check"><input type="radio" name="scan-mode" checked=${form.mode === "chosen"} onChange=${() => setForm({ ...form, mode: "chosen" })} /> Only the accounts ticked below</label>
        ${form.mode === "chosen" && html`<div class="indent">${keys.length === 0 ? html`<p class="muted">No accounts or AWS profiles yet.</p>` : keys.map(([key, label]) => html`
          <label class="check" key=${key}><input type="checkbox" checked=${form.picked.includes(key)} onChange=${toggle(key)} /> ${label}</label>`)}</div>`}`}
        ${!ctx.demo && html`<${Field} label="AWS region (optional)"><input name="scan-aws-region" value=${form.awsRegion} placeholder="each profile's region" onInput=${set("awsRegion")} /><//>`}
      </fieldset>
      <fieldset disabled=${busy}><legend>Also scan</legend>
        <label class="check"><input type="checkbox" name="scan-kubernetes" checked=${form.kube} onChange=${set("kube")} /> Kubernetes</label>
        ${form.kube && html`<div class="indent">
          <${Field} label="Kubeconfig path (optional)"><input name="kubeconfig-path" value=${form.kubeconfigPath} placeholder="~/.kube/config" onInput=${set("kubeconfigPath")} /><//>
          <${Field} label="Context (optional)"><input name="kube-context" value=${form.kubeContext} placeholder="the current context" onInput=${set("kubeContext")} /><//></div>`}
        <label class="check"><input type="checkbox" name="scan-ai" checked=${form.ai} onChange=${set("ai")} /> AI devices (GPU)</label>
      </fieldset>
    </div>
    <div class="row">
      <button data-test="start-scan" onClick=${start} disabled=${busy}>${ctx.demo ? "Run demo scan" : "Run scan"}</button>
      <button class="secondary" onClick=${collect} disabled=${ctx.demo || Boolean(metricsStatus?.busy)}>Collect metrics</button>
      ${ctx.demo && html`<span class="muted">Metrics are collected from the accounts, outside demo mode.</span>`}
    </div>
    <${Progress} progress=${progress} />
    <${Status} status=${status} /><${Status} status=${metricsStatus} />
    <${Metrics} metrics=${metrics} />
    ${result && html`<h3>Findings of this scan</h3>
      <p>Total: <strong data-test="scan-total">${formatMoney(sumCost(result), ctx.currency)}</strong> per month, ${result.length} ${result.length === 1 ? "finding" : "findings"}</p>
      <${FindingsTable} findings=${result} currency=${ctx.currency} />`}
  </section>`;
}
