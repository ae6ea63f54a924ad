// The local analyst and the AI device scan.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { Field, Status, html, useStatus } from "../ui.js";
import { value, Summary } from "./shared.js";

export function Ai({ ctx }) {
  const [question, setQuestion] = useState("");
  const [status, run] = useStatus();
  const [answer, setAnswer] = useState(null);
  const ask = async (e) => {
    e.preventDefault();
    const r = await run(() => invoke("ask_ai_analyst_local", { question, windowDays: 30 }), "Answered.");
    if (r.ok) setAnswer(r.answer);
  };
  const deviceScan = async () => {
    const r = await run(() => invoke("run_scan", { demoMode: ctx.demo, includeKubernetes: false, includeAiRuntime: true, selectedAccounts: [] }), "Device scan finished.");
    if (r.ok) ctx.scanned(ctx.demo && Array.isArray(r.answer) ? r.answer : null);
  };
  return html`<section><h2>AI</h2>
    <${Summary} title="Analyst summary" name="get_ai_analyst_summary" args=${{ windowDays: 30 }} deps=${[ctx.tick]} />
    <form onSubmit=${ask}><${Field} label="Ask the local analyst"><input value=${question} onInput=${value(setQuestion)} /><//><button type="submit">Ask</button></form>
    ${answer !== null && html`<pre class="output">${JSON.stringify(answer, null, 2)}</pre>`}
    <h3>AI device scan</h3><button onClick=${deviceScan}>Scan GPU devices</button>
    <${Status} status=${status} /></section>`;
}
