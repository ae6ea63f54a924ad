// Support: the diagnostic snapshot (shown, copied, saved), the feedback form
// and its history, and the link to the developer console.
import { useState } from "preact/hooks";
import { errorText, invoke } from "../bridge.js";
import { base64Utf8, formatDate, formatNumber } from "../format.js";
import { getKept, setKept } from "../storage.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import "./workspace.css";

const CATEGORIES = [["bug", "Something does not work"], ["idea", "An idea"], ["question", "A question"], ["other", "Other"]];
const SETTING_LABELS = { api_bind_host: "Local API address", api_port: "Local API port", api_tls_enabled: "Local API TLS",
  notification_trigger_mode: "Notification trigger", proxy_mode: "Proxy mode" };

// The stored feedback history; anything that is not a JSON array reads as none.
function readHistory(text) {
  try {
    const list = JSON.parse(text ?? "[]");
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

const sizeText = (bytes) => (bytes >= 1048576 ? `${formatNumber(bytes / 1048576, 1)} MiB`
  : bytes >= 1024 ? `${formatNumber(bytes / 1024, 1)} KiB` : `${formatNumber(bytes)} bytes`);

async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try { await navigator.clipboard.writeText(text); return; } catch { /* falls back below */ }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error("The clipboard is not available here; save the snapshot instead.");
}

function Snapshot({ snap }) {
  const s = snap.data;
  const log = s.system_log;
  return html`<div class="ws-grid2">
    <div>
      <dl class="ws-kv" data-test="support-summary">
        <dt>Version</dt><dd>${s.app_version}</dd>
        <dt>Generated</dt><dd>${formatDate(s.generated_at)}</dd>
        <dt>Log file</dt><dd class="ws-mono">${log.path}</dd>
        <dt>Log state</dt><dd>${log.exists ? `${formatNumber(log.total_lines)} lines, ${formatNumber(log.error_lines)} errors, ${sizeText(log.size_bytes)}, updated ${formatDate(log.updated_at)}` : "no log file yet"}</dd>
        <dt>Audit rows</dt><dd>${s.audit_rows >= 100 ? "100 or more" : formatNumber(s.audit_rows)}</dd>
        <dt>Feedback entries</dt><dd data-test="feedback-count">${formatNumber(s.feedback_records)}</dd>
      </dl>
    </div>
    <div><table class="ws-table" data-test="support-settings"><thead><tr><th>Setting</th><th>Value</th></tr></thead>
      <tbody>${Object.entries(s.settings).map(([k, v]) => html`<tr key=${k}><td>${SETTING_LABELS[k] ?? k} <small class="muted ws-mono">${k}</small></td>
        <td>${v === "" ? html`<span class="muted">not set</span>` : v}</td></tr>`)}</tbody></table></div>
  </div>`;
}

function Feedback({ reloadSnapshot }) {
  const [history, setHistory] = useState(() => readHistory(getKept("ovt_feedback_history", "[]")));
  const [category, setCategory] = useState("bug");
  const [message, setMessage] = useState("");
  const [status, run, setStatus] = useStatus();
  const send = async (e) => {
    e.preventDefault();
    if (message.trim() === "") { setStatus({ ok: false, text: "Write your feedback first." }); return; }
    const entry = { id: `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`, created_at: new Date().toISOString(), category, message: message.trim() };
    const next = [...readHistory(getKept("ovt_feedback_history", "[]")), entry];
    setKept("ovt_feedback_history", JSON.stringify(next));
    setHistory(next);
    const r = await run(() => invoke("save_setting", { key: "feedback_history_json", value: JSON.stringify(next) }), "Thank you: your feedback was saved.");
    if (r.ok) { setMessage(""); reloadSnapshot(); }
  };
  const label = (c) => CATEGORIES.find(([v]) => v === c)?.[1] ?? c;
  return html`<div>
    <h3>Feedback</h3>
    <form class="ws-form" onSubmit=${send} aria-label="Send feedback">
      <${Field} label="Kind"><select name="feedback-category" value=${category} onChange=${(e) => setCategory(e.currentTarget.value)}>
        ${CATEGORIES.map(([v, text]) => html`<option key=${v} value=${v}>${text}</option>`)}</select><//>
      <${Field} label="Your feedback"><textarea name="feedback-message" rows="4" maxlength="4000" value=${message} onInput=${(e) => setMessage(e.currentTarget.value)}></textarea><//>
      <button type="submit">Save feedback</button>
    </form>
    <${Status} status=${status} />
    ${history.length > 0 && html`<ul class="plain ws-packages" data-test="feedback-history">${[...history].reverse().slice(0, 10).map((f, i) => html`<li key=${f.id ?? i}>
      <b>${label(f.category)}</b> <small class="muted">${formatDate(f.created_at)}</small><br />${String(f.message ?? "")}</li>`)}</ul>`}
  </div>`;
}

export function Support() {
  const snap = useCommand("get_support_snapshot", {}, []);
  const [status, , setStatus] = useStatus();
  const text = () => JSON.stringify(snap.data, null, 2);
  const copy = async () => {
    try { await copyText(text()); setStatus({ ok: true, text: "Snapshot copied to the clipboard." }); } catch (e) { setStatus({ ok: false, text: errorText(e) }); }
  };
  const save = async () => {
    setStatus({ busy: true, text: "Working…" });
    try {
      const path = await invoke("save_export_file", { filename: `orvanta-support-snapshot-${snap.data.generated_at}.json`,
        base64Data: base64Utf8(`${text()}\n`), openAfterSave: false });
      setStatus({ ok: true, text: `Snapshot saved to ${path}.` });
    } catch (e) {
      setStatus({ ok: false, text: errorText(e) });
    }
  };
  const records = snap.data?.recent_log_records ?? [];
  return html`<section class="ws"><h2>Support</h2>
    <div class="row ws-toolbar">
      <button onClick=${copy} disabled=${!snap.data}>Copy snapshot</button>
      <button class="secondary" onClick=${save} disabled=${!snap.data}>Save snapshot</button>
      <button class="secondary" onClick=${snap.reload}>Refresh</button>
    </div>
    <${Status} status=${status} /><${Failed} error=${snap.error} />
    ${snap.data && html`<${Snapshot} snap=${snap} />`}
    <div class="ws-grid2">
      <div><h3>Recent log lines</h3>
        ${records.length ? html`<div class="ws-scroll"><table class="ws-table log"><thead><tr><th>Line</th><th>Time</th><th>Level</th><th>Message</th></tr></thead>
          <tbody>${records.map((r) => html`<tr key=${r.line_number} class=${r.level === "error" ? "bad" : ""}><td>${r.line_number}</td><td class="ws-when">${r.timestamp ?? ""}</td>
            <td>${r.level}</td><td>${r.message || r.raw}</td></tr>`)}</tbody></table></div>`
          : snap.data && html`<p class="muted">No log lines yet.</p>`}</div>
      <${Feedback} reloadSnapshot=${snap.reload} />
    </div>
    <p class="ws-dev"><a href="console.html">Developer console</a></p>
  </section>`;
}
