// AWS profiles, cloud accounts and the import of accounts found on this machine.
import { useState } from "preact/hooks";
import { invoke } from "../bridge.js";
import { formatDate } from "../format.js";
import { importCommand, providerLabel, sensitivityOf } from "../provider_forms.js";
import { Failed, Status, html, useCommand, useStatus } from "../ui.js";
import { AwsProfiles } from "./accounts_aws.js";
import { AccountEditor, draftOf, newDraft } from "./accounts_editor.js";

const SENSITIVITY_TEXT = { conservative: "conservative", standard: "standard", aggressive: "aggressive" };

// After a delete the account's notification routing goes too.
async function dropNotificationAssignment(id) {
  const stored = await invoke("get_setting", { key: "account_notification_assignments" });
  let map;
  try { map = JSON.parse(typeof stored === "string" && stored.trim() ? stored : "{}"); } catch { return; }
  if (!map || typeof map !== "object" || Array.isArray(map) || !Object.hasOwn(map, id)) return;
  delete map[id];
  await invoke("save_setting", { key: "account_notification_assignments", value: JSON.stringify(map) });
}

function proxyText(choice, proxies) {
  if (!choice) return "global proxy";
  if (choice === "__direct__") return "direct";
  return proxies.find((p) => p.id === choice)?.name ?? "proxy profile not found";
}

function Candidates({ candidates, awsNames, run, ctx }) {
  if (!candidates.length) return html`<p class="muted">Nothing found on this machine.</p>`;
  const importOne = async (c) => {
    const [command, args] = importCommand(c);
    const r = await run(() => invoke(command, args), `Imported ${c.name}.`);
    if (r.ok) ctx.refresh();
  };
  return html`<table class="compact" data-test="candidates"><thead><tr><th>Name</th><th>Provider</th><th>Found in</th><th>Region</th><th></th></tr></thead>
    <tbody>${candidates.map((c) => {
      const present = c.provider === "aws" && awsNames.has(c.name);
      return html`<tr key=${c.id}><td>${c.name}</td><td>${providerLabel(c.provider)}</td><td class="muted">${c.source}</td><td>${c.region ?? ""}</td>
        <td>${present ? html`<span class="muted">Already an AWS profile</span>`
          : html`<button class="small" onClick=${() => importOne(c)} aria-label=${`Import ${c.name}`}>Import</button>`}</td></tr>`;
    })}</tbody></table>`;
}

export function Accounts({ ctx }) {
  const aws = useCommand("list_aws_profiles", {}, [ctx.tick]);
  const cloud = useCommand("list_cloud_profiles", {}, [ctx.tick]);
  const proxyList = useCommand("list_proxy_profiles", {}, [ctx.tick]);
  const proxies = Array.isArray(proxyList.data) ? proxyList.data : [];
  const [status, run] = useStatus();
  const [draft, setDraft] = useState(() => newDraft());
  const [candidates, setCandidates] = useState(null);
  const accounts = Array.isArray(cloud.data) ? cloud.data : [];
  const awsNames = new Set((Array.isArray(aws.data) ? aws.data : []).map((p) => p.name));

  const discover = async () => {
    const r = await run(() => invoke("discover_importable_cloud_accounts", {}), "Search finished.");
    if (r.ok) setCandidates(Array.isArray(r.answer) ? r.answer : []);
  };
  const remove = async (a) => {
    const r = await run(async () => {
      await invoke("delete_cloud_profile", { id: a.id });
      await dropNotificationAssignment(a.id);
    }, `Deleted ${a.name}.`);
    if (r.ok) {
      if (draft.id === a.id) setDraft(newDraft());
      ctx.refresh();
    }
  };
  const saved = () => { setDraft(newDraft(draft.provider)); ctx.refresh(); };

  return html`<section class="accounts">
    <h2>Accounts</h2>
    <${Status} status=${status} />
    <div class="columns">
      <${AwsProfiles} ctx=${ctx} profiles=${aws} proxies=${proxies} run=${run} />
      <div>
        <h3>Cloud accounts</h3><${Failed} error=${cloud.error} /><${Failed} error=${proxyList.error} />
        ${accounts.length === 0 && !cloud.loading && !cloud.error && html`<p class="muted">No cloud accounts yet.</p>`}
        <ul class="plain records" data-test="accounts">${accounts.map((a) => html`<li key=${a.id}>
          <div><b>${a.name}</b> <span class="muted">${providerLabel(a.provider)} · added ${formatDate(a.created_at)}</span></div>
          <div class="muted small">${a.timeout_seconds != null ? `timeout ${a.timeout_seconds} s · ` : ""}${
            SENSITIVITY_TEXT[sensitivityOf(a.policy_custom)] ?? "default sensitivity"} · ${proxyText(a.proxy_profile_id, proxies)}
            ${a.secret_error && html` · <span class="bad">credentials cannot be opened</span>`}</div>
          <div class="actions">
            <button class="secondary small" onClick=${() => setDraft(draftOf(a))} aria-label=${`Edit ${a.name}`}>Edit</button>
            <button class="secondary small" onClick=${() => remove(a)} aria-label=${`Delete ${a.name}`}>Delete</button></div></li>`)}</ul>
        <${AccountEditor} key=${draft.id ?? "new"} draft=${draft} setDraft=${setDraft} proxies=${proxies} run=${run} onSaved=${saved} />
        <h3>Import from this machine</h3>
        <p class="muted">Looks for AWS profiles and the credential variables and files of Azure, GCP, Alibaba, Tencent, Huawei, DigitalOcean and Cloudflare.</p>
        <button class="secondary" onClick=${discover}>Find accounts</button>
        ${candidates && html`<${Candidates} candidates=${candidates} awsNames=${awsNames} run=${run} ctx=${ctx} />`}
      </div>
    </div>
  </section>`;
}
