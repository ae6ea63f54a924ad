// The AI screen: the analyst's settings, the local analyst and the AI
// device (GPU) scan.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../bridge.js";
import { formatMoney } from "../format.js";
import { Field, Status, html, useStatus } from "../ui.js";
import { Analyst } from "./ai_analyst.js";
import "./workspace.css";

// The scan's account key of the local GPUs: selecting only it scans no cloud
// account and no AWS profile.
const GPU_ACCOUNT = "ai-runtime:local";

// The analyst window lasts for the session; the program keeps no analyst
// setting of its own.
let sessionWindow = 30;

function clampAnalystWindow(text) {
  const n = Number.parseInt(String(text).trim(), 10);
  if (!Number.isFinite(n)) return null;
  return Math.min(365, Math.max(1, n));
}

function AiSettings({ windowDays, setWindowDays }) {
  const [text, setText] = useState(String(windowDays));
  const [status, , setStatus] = useStatus();
  const apply = (e) => {
    e.preventDefault();
    const n = clampAnalystWindow(text);
    if (n === null) { setStatus({ ok: false, text: "The analyst window must be a whole number of days." }); return; }
    setText(String(n));
    setWindowDays(n);
    setStatus({ ok: true, text: `Analyst window set to ${n} days.` });
  };
  return html`<fieldset><legend>AI settings</legend>
    <form class="row" onSubmit=${apply} aria-label="AI settings">
      <${Field} label="Analyst window (1 to 365 days)"><input name="analyst-window" inputmode="numeric" value=${text} onInput=${(e) => setText(e.currentTarget.value)} /><//>
      <button type="submit" class="small">Apply</button>
    </form>
    <p class="ws-note">The program stores no analyst or GPU settings: the window applies to this session, and the device scan probes nvidia-smi, then rocm-smi.</p>
    <${Status} status=${status} />
  </fieldset>`;
}

function DeviceScan({ ctx }) {
  const [status, run] = useStatus();
  const [found, setFound] = useState(null);
  const [step, setStep] = useState(null);
  useEffect(() => listen("scan-progress", (p) => setStep(p?.message ?? null)), []);
  const scan = async () => {
    setFound(null);
    const r = await run(() => invoke("run_scan", {
      demoMode: ctx.demo, includeKubernetes: false, includeAiRuntime: true, selectedAccounts: [GPU_ACCOUNT],
    }), "Device scan finished.");
    setStep(null);
    if (r.ok) {
      const all = Array.isArray(r.answer) ? r.answer : [];
      setFound(all.filter((f) => f.provider === "ai-runtime"));
      ctx.scanned(ctx.demo ? all : null);
    }
  };
  return html`<div>
    <h3>AI device scan</h3>
    <p class="muted">Probes the GPUs of this machine and prices idle, stranded-memory and power-inefficient devices.${ctx.demo ? " Demo mode runs the demo scan." : ""}</p>
    <button onClick=${scan} disabled=${status?.busy} data-test="gpu-scan">Scan GPU devices</button>
    ${status?.busy && step && html`<span class="muted"> ${step}</span>`}
    <${Status} status=${status} />
    ${found && (found.length ? html`<table class="ws-table" data-test="gpu-findings"><thead><tr><th>Finding</th><th>Type</th><th>Details</th><th>Action</th><th class="num">Monthly cost</th></tr></thead>
      <tbody>${found.map((f) => html`<tr key=${f.id}><td class="ws-id">${f.id}</td><td>${f.resource_type}</td><td>${f.details}</td><td>${f.action_type}</td>
        <td class="num">${formatMoney(f.estimated_monthly_cost, ctx.currency)}</td></tr>`)}</tbody></table>`
      : html`<p class="muted" data-test="gpu-none">The scan found no GPU findings.</p>`)}
  </div>`;
}

export function Ai({ ctx }) {
  const [windowDays, setWindow] = useState(sessionWindow);
  const setWindowDays = (n) => { sessionWindow = n; setWindow(n); };
  return html`<section class="ws"><h2>AI</h2>
    <div class="ws-split ws-top"><${AiSettings} windowDays=${windowDays} setWindowDays=${setWindowDays} />
      <fieldset><legend>Devices</legend><${DeviceScan} ctx=${ctx} /></fieldset></div>
    <${Analyst} ctx=${ctx} windowDays=${windowDays} />
  </section>`;
}
