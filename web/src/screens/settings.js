// Settings: one page of sections (general, network, local API, notification
// channels, scan rules, custom policies, audit journal) with an index at the top.
import { html, useCommand } from "../ui.js";
import { GeneralSection } from "./settings_general.js";
import { NetworkSection } from "./settings_network.js";
import { ApiSection } from "./settings_api.js";
import { ChannelsSection } from "./settings_channels.js";
import { RulesSection } from "./settings_scan_rules.js";
import { PoliciesSection } from "./settings_policies.js";
import { AuditSection } from "./settings_audit.js";
import "./settings.css";

const SECTIONS = [["general", "General"], ["network", "Network"], ["api", "Local API"], ["channels", "Notification channels"],
  ["rules", "Scan rules"], ["policies", "Custom policies"], ["audit", "Audit journal"]];

function jump(id) {
  document.getElementById(`settings-${id}`)?.scrollIntoView({ block: "start" });
  document.getElementById(`settings-${id}-title`)?.focus({ preventScroll: true });
}

export function Settings({ ctx }) {
  // Proxy profiles serve both the network section and the channels' routes.
  const proxies = useCommand("list_proxy_profiles", {}, [ctx.tick]);
  return html`<section class="settings"><h2>Settings</h2>
    <nav class="settings-index" aria-label="Settings sections">${SECTIONS.map(([id, label]) => html`<button key=${id}
      class="secondary small" data-section=${id} onClick=${() => jump(id)}>${label}</button>`)}</nav>
    <${GeneralSection} ctx=${ctx} />
    <${NetworkSection} proxies=${proxies} refresh=${ctx.refresh} />
    <${ApiSection} />
    <${ChannelsSection} ctx=${ctx} proxies=${proxies} />
    <${RulesSection} ctx=${ctx} />
    <${PoliciesSection} ctx=${ctx} />
    <${AuditSection} ctx=${ctx} />
  </section>`;
}
