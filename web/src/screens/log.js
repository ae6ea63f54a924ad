// The system log.
import { formatDate } from "../format.js";
import { Failed, html, useCommand } from "../ui.js";

export function Log() {
  const logs = useCommand("read_system_logs", {}, []);
  const records = logs.data?.records ?? [];
  return html`<section><h2>System log</h2><${Failed} error=${logs.error} />
    ${logs.data && html`<p class="muted" data-test="log-overview">${logs.data.overview.path} · ${logs.data.overview.exists ? `${logs.data.overview.total_lines} lines, ${logs.data.overview.error_lines} errors, updated ${formatDate(logs.data.overview.updated_at)}` : "no log file yet"}</p>`}
    <table class="log"><thead><tr><th>Line</th><th>Time</th><th>Level</th><th>Area</th><th>Message</th></tr></thead>
    <tbody>${records.slice(-300).reverse().map((r) => html`<tr key=${r.line_number} class=${r.level === "error" ? "bad" : ""}>
      <td>${r.line_number}</td><td>${r.timestamp ?? ""}</td><td>${r.level}</td><td>${r.area}</td><td>${r.message || r.raw}</td></tr>`)}</tbody></table>
    <button class="secondary" onClick=${logs.reload}>Reload</button></section>`;
}
