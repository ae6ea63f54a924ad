// The monitor.
import { Failed, html, useCommand } from "../ui.js";

export function Monitor({ ctx }) {
  const r = useCommand("get_monitor_snapshots", { demoMode: ctx.demo, windowDays: 30 }, [ctx.demo, ctx.tick]);
  return html`<section><h2>Monitor</h2><${Failed} error=${r.error} />
    ${r.data !== undefined && html`<pre class="output">${JSON.stringify(r.data, null, 2)}</pre>`}</section>`;
}
