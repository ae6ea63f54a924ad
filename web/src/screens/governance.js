// The governance workspace.
import { html } from "../ui.js";
import { Summary } from "./shared.js";

export function Governance({ ctx }) {
  return html`<section><h2>Governance</h2>
    <${Summary} title="Last 30 days" name="get_governance_stats" args=${{ windowDays: 30, demoMode: ctx.demo }} deps=${[ctx.demo, ctx.tick]} />
    <${Summary} title="Teams" name="list_org_unit_records" args=${{}} deps=${[ctx.tick]} />
    <${Summary} title="Owners" name="list_finding_owner_records" args=${{}} deps=${[ctx.tick]} /></section>`;
}
