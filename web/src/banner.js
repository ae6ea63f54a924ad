// The update banner: shown only when an offer (a version and a primary
// address) is held; the route picker's choice is kept in web-view storage.
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke, listen } from "./bridge.js";
import { clampPercent } from "./format.js";
import { getKept, setKept } from "./storage.js";
import { html, useCommand } from "./ui.js";
import * as U from "./update.js";

export function UpdateBanner({ offer }) {
  const profiles = useCommand("list_proxy_profiles", {}, []);
  const list = Array.isArray(profiles.data) ? profiles.data : [];
  const [choice, setChoice] = useState(U.DIRECT);
  const [state, setState] = useState(null);
  const [ignored, setIgnored] = useState(getKept("ovt_ignored_version"));
  useEffect(() => {
    if (!offer) return;
    const picked = U.normalizeChoice(getKept("ovt_update_proxy_choice"), list);
    setKept("ovt_update_proxy_choice", picked);
    setChoice(picked);
  }, [profiles.data, offer]);
  useEffect(() => {
    const a = listen("update-progress", (n) => setState((s) => s && { ...s, progress: clampPercent(n) }));
    const b = listen("update-progress-detail", (d) => setState((s) => s && U.applyDetail(s, d)));
    return () => { a(); b(); };
  }, []);
  if (!offer?.version || !offer?.url || ignored === offer.version) return null;
  const install = async () => {
    setState(U.preparing());
    try {
      await invoke("download_and_install_update",
        { url: offer.url, candidateUrls: offer.candidateUrls ?? [], proxyChoice: U.proxyChoiceArg(choice) });
      setState((s) => U.succeeded(s));
    } catch (e) {
      setState((s) => U.rejected(s, errorText(e)));
    }
  };
  const cancel = () => {
    setState((s) => ({ ...s, message: "Canceling download..." }));
    invoke("cancel_update_download", {}).catch(() => {});
  };
  const running = state && !["installer_started", "canceled", "failed"].includes(state.stage);
  return html`<div class="banner" role="region" aria-label="Update">
    <b>Version ${offer.version} is available.</b>
    <select aria-label="Download route" value=${choice} onChange=${(e) => { setChoice(e.currentTarget.value); setKept("ovt_update_proxy_choice", e.currentTarget.value); }}>
      ${U.routeOptions(list).map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>
    ${running ? html`<button class="secondary" onClick=${cancel}>Stop</button>`
      : html`<button onClick=${install}>Install Update</button> <button class="secondary" onClick=${() => { setKept("ovt_ignored_version", offer.version); setIgnored(offer.version); }}>Ignore</button>`}
    ${state && html`<div class="progress"><progress max="100" value=${state.progress}></progress><span>${state.message}</span></div>`}
  </div>`;
}
