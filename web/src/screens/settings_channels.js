// Notification channels: the list, the editor with the config fields of each
// delivery method, the trigger policy and proxy choice, and the channel test
// with its diagnostics.
import { useState } from "preact/hooks";
import { errorText, invoke } from "../bridge.js";
import { formatDate, formatMoney } from "../format.js";
import * as R from "../settings_rules.js";
import { Failed, Field, Status, html, useCommand, useStatus } from "../ui.js";
import { SecretInput, SectionHead } from "./settings_parts.js";

function Diagnostics({ d }) {
  if (!d) return null;
  const rows = [["Stage", d.stage], ["Reason", d.reason_code], ["HTTP status", d.http_status ?? "none"],
    ["Proxy", [d.proxy_mode, d.proxy_url_masked].filter(Boolean).join(" · ")], ["Duration", `${d.duration_ms} ms`],
    ["Tested", formatDate(d.tested_at)]];
  return html`<div class=${d.ok ? "readout ok" : "readout bad"} role="status" aria-live="polite" data-test="channel-test">
    <span class="muted">Test of ${d.channel_name} (${R.methodLabel(d.channel_method)})</span>
    <strong>${d.ok ? "Delivered. " : "Not delivered. "}${d.message}</strong>
    <dl>${rows.map(([k, v]) => html`<dt key=${k}>${k}</dt><dd>${v}</dd>`)}</dl>
    <details open><summary>Trace (${d.trace.length} steps)</summary>
      <ol class="trace">${d.trace.map((t, i) => html`<li key=${i}>${t}</li>`)}</ol></details>
  </div>`;
}

function ChannelEditor({ form, setForm, proxies, onSave, onTest, onCancel }) {
  const method = R.methodOf(form.method);
  const set = (k) => (e) => setForm({ ...form, [k]: e.currentTarget.value });
  const setField = (k) => (e) => setForm({ ...form, fields: { ...form.fields, [k]: e.currentTarget.value } });
  const editing = form.id !== null;
  return html`<form onSubmit=${onSave} aria-label=${editing ? "Edit a notification channel" : "Add a notification channel"}>
    <h4>${editing ? `Edit ${form.name || "channel"}` : "New channel"}</h4>
    <div class="grid2">
      <${Field} label="Name"><input name="channel-name" required value=${form.name} onInput=${set("name")} /><//>
      <${Field} label="Delivery"><select name="channel-method" value=${form.method} onChange=${set("method")}>
        ${R.CHANNEL_METHODS.map((m) => html`<option key=${m.id} value=${m.id}>${m.label}</option>`)}
        ${!method && html`<option value=${form.method}>${form.method}</option>`}</select><//>
      ${(method?.fields ?? []).map((f) => html`<${Field} key=${f.key} label=${f.label}>${f.secret
        ? html`<${SecretInput} name=${`channel-${f.key}`} label=${f.label.toLowerCase()} value=${form.fields[f.key]} onInput=${setField(f.key)} />`
        : html`<input name=${`channel-${f.key}`} autocomplete="off" value=${form.fields[f.key]} onInput=${setField(f.key)} />`}<//>`)}
      <${Field} label="Route"><select name="channel-proxy" value=${form.proxy} onChange=${set("proxy")}>
        <option value="">Global proxy setting</option><option value=${R.DIRECT}>Direct (no proxy)</option>
        ${proxies.map((p) => html`<option key=${p.id} value=${p.id}>Proxy ${p.name} (${p.protocol}://${p.host}:${p.port})</option>`)}</select><//>
      <${Field} label="Send"><select name="channel-trigger" value=${form.trigger_mode} onChange=${set("trigger_mode")}>
        <option value="scan_complete">After every scan</option><option value="waste_only">Only when waste is found</option></select><//>
      <${Field} label="Minimum savings, USD per month (optional)"><input name="channel-min-savings" inputmode="decimal" value=${form.min_savings} onInput=${set("min_savings")} /><//>
      <${Field} label="Minimum findings (optional)"><input name="channel-min-findings" inputmode="numeric" value=${form.min_findings} onInput=${set("min_findings")} /><//>
    </div>
    <p class="muted">The minimums apply when the channel sends only when waste is found.</p>
    <label class="check"><input type="checkbox" name="channel-active" checked=${form.is_active} onChange=${(e) => setForm({ ...form, is_active: e.currentTarget.checked })} /> Active</label>
    <div class="buttons"><button type="submit">Save channel</button>
      <button type="button" name="channel-test" class="secondary" onClick=${onTest}>Send a test message</button>
      ${editing && html`<button type="button" class="secondary" onClick=${onCancel}>Cancel</button>`}</div>
  </form>`;
}

export function ChannelsSection({ ctx, proxies }) {
  const channels = useCommand("list_notification_channels", {}, [ctx.tick]);
  const [status, run] = useStatus();
  const [form, setForm] = useState(R.blankChannel);
  const [diag, setDiag] = useState(null);
  const list = Array.isArray(channels.data) ? channels.data : [];
  const profiles = Array.isArray(proxies.data) ? proxies.data : [];
  const money = (v) => formatMoney(v, "USD");
  const argOf = (f) => R.channelArg(f, R.newId());
  const save = async (e) => {
    e.preventDefault();
    const a = argOf(form);
    if (a.error) { run(() => Promise.reject(a.error)); return; }
    const r = await run(() => invoke("save_notification_channel", { channel: a.channel }), "Channel saved.");
    if (r.ok) { setForm(R.blankChannel()); ctx.refresh(); }
  };
  const test = async (channel) => {
    setDiag(null);
    const r = await run(() => invoke("test_notification_channel", { channel }), "Test finished.");
    if (r.ok) setDiag(r.answer);
  };
  const testForm = () => {
    const a = argOf(form);
    if (a.error) { run(() => Promise.reject(a.error)); return; }
    test(a.channel);
  };
  const toggle = (c) => run(() => invoke("save_notification_channel", { channel: { ...c, is_active: !c.is_active } }),
    c.is_active ? `Channel ${c.name} paused.` : `Channel ${c.name} resumed.`).then(ctx.refresh);
  const remove = (c) => run(async () => {
    await invoke("delete_notification_channel", { id: c.id });
    // Accounts that chose the channel no longer name it.
    const next = R.withoutChannel(await invoke("get_setting", { key: "account_notification_assignments" }), c.id);
    if (next !== null) await invoke("save_setting", { key: "account_notification_assignments", value: next });
  }, `Channel ${c.name} deleted.`).then((r) => { if (r.ok && form.id === c.id) setForm(R.blankChannel()); ctx.refresh(); });
  return html`<section class="settings-section" id="settings-channels" aria-labelledby="settings-channels-title">
    <${SectionHead} id="settings-channels" title="Notification channels" />
    <div class="columns"><div>
      <${Failed} error=${channels.error} />
      ${list.length === 0 && !channels.error && html`<p class="muted">No channels yet: scan results are not sent anywhere.</p>`}
      <ul class="plain items" data-test="channels">${list.map((c) => html`<li key=${c.id}>
        <span><b>${c.name}</b> ${R.methodLabel(c.method)} ${c.is_active ? "" : html`<span class="badge">paused</span>`}<br />
          <span class="muted">${R.triggerLabel(c, money)} · ${R.proxyChoiceLabel(c.proxy_profile_id, profiles)}</span></span>
        <span class="buttons"><button class="secondary small" onClick=${() => setForm(R.channelForm(c))} aria-label=${`Edit ${c.name}`}>Edit</button>
          <button class="secondary small" onClick=${() => test(c)} aria-label=${`Test ${c.name}`}>Test</button>
          <button class="secondary small" onClick=${() => toggle(c)} aria-label=${`${c.is_active ? "Pause" : "Resume"} ${c.name}`}>${c.is_active ? "Pause" : "Resume"}</button>
          <button class="secondary small" onClick=${() => remove(c)} aria-label=${`Delete ${c.name}`}>Delete</button></span></li>`)}</ul>
      <${Status} status=${status} />
      <${Diagnostics} d=${diag} />
    </div><${ChannelEditor} form=${form} setForm=${setForm} proxies=${profiles} onSave=${save} onTest=${testForm}
      onCancel=${() => setForm(R.blankChannel())} /></div>
  </section>`;
}
