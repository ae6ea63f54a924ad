// The support snapshot.
import { Failed, html, useCommand } from "../ui.js";

export function Support() {
  const snap = useCommand("get_support_snapshot", {}, []);
  return html`<section><h2>Support</h2><${Failed} error=${snap.error} />
    ${snap.data !== undefined && html`<pre class="output">${JSON.stringify(snap.data, null, 2)}</pre>`}
    <p><a href="console.html">Developer console</a></p></section>`;
}
