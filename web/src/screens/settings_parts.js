// Small pieces of the settings sections: a secret field that stays masked
// until revealed, a form state taken from loaded values, and the readout of
// a proxy test.
import { useEffect, useState } from "preact/hooks";
import { readProxyTest } from "../settings_rules.js";
import { html } from "../ui.js";
import "./settings.css";

// A secret input shown as dots until the operator reveals it.
export function SecretInput({ name, value, onInput, label, placeholder, disabled }) {
  const [shown, setShown] = useState(false);
  return html`<span class="secret">
    <input name=${name} type=${shown ? "text" : "password"} autocomplete="off" spellcheck="false" value=${value}
      placeholder=${placeholder} disabled=${disabled} onInput=${onInput} />
    <button type="button" class="secondary small" aria-pressed=${shown} aria-label=${`${shown ? "Hide" : "Show"} ${label}`}
      onClick=${() => setShown(!shown)}>${shown ? "Hide" : "Show"}</button></span>`;
}

// A form's state, set once from the first loaded value and then the operator's.
export function useLoadedForm(loaded, toForm) {
  const [form, setForm] = useState(null);
  useEffect(() => { if (form === null && loaded !== undefined) setForm(toForm(loaded)); }, [loaded]);
  return [form, setForm];
}

// The text of a proxy test, pass or failure, with its parts labelled.
export function ProxyTestResult({ result }) {
  if (!result) return null;
  const read = readProxyTest(result.text);
  return html`<div class=${read.ok ? "readout ok" : "readout bad"} role="status" aria-live="polite" data-test="proxy-test">
    ${result.title && html`<span class="muted">${result.title}</span>`}
    <strong>${read.headline}</strong>
    ${read.parts.length > 0 && html`<dl>${read.parts.map(([k, v]) => html`<dt key=${k}>${k}</dt><dd>${v}</dd>`)}</dl>`}
    ${read.parts.length > 0 && html`<details><summary>Full text</summary><p class="raw">${result.text}</p></details>`}
  </div>`;
}

export function SectionHead({ id, title, children }) {
  return html`<div class="section-head"><h3 id=${`${id}-title`} tabindex="-1">${title}</h3>${children}</div>`;
}
