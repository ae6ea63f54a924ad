// Shared pieces of the screens: the html tag, command loading and small
// components.
import { h } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import htm from "htm";
import uPlot from "uplot";
import { invoke, errorText } from "./bridge.js";

export const html = htm.bind(h);

// Calls `name` on mount and on reload; the rejection text is kept as `error`.
export function useCommand(name, args = {}, deps = []) {
  const [state, setState] = useState({ loading: true, data: undefined, error: null });
  const reload = useCallback(() => {
    setState((s) => ({ ...s, loading: true }));
    return invoke(name, args).then(
      (data) => setState({ loading: false, data, error: null }),
      (e) => setState({ loading: false, data: undefined, error: errorText(e) }),
    );
  }, deps);
  useEffect(() => { reload(); }, [reload]);
  return { ...state, reload };
}

// The outcome of the last action on a screen: `done`, the answer's text or
// the rejection text.
export function useStatus() {
  const [status, setStatus] = useState(null);
  const run = async (work, done) => {
    setStatus({ busy: true, text: "Working…" });
    try {
      const answer = await work();
      // Without a text of its own, an answer that is a sentence is shown as it is.
      setStatus({ ok: true, text: done ?? (typeof answer === "string" ? answer : "Done.") });
      return { ok: true, answer };
    } catch (e) {
      setStatus({ ok: false, text: errorText(e) });
      return { ok: false };
    }
  };
  return [status, run, setStatus];
}

export function Status({ status }) {
  if (!status) return null;
  const cls = status.busy ? "status" : status.ok ? "status ok" : "status error";
  return html`<p class=${cls} role="status" aria-live="polite">${status.text}</p>`;
}

export function Failed({ error }) {
  return error ? html`<p class="status error" role="alert">${error}</p>` : null;
}

export function Field({ label, children }) {
  return html`<label class="field"><span>${label}</span>${children}</label>`;
}

// A uPlot chart; `data` is uPlot's column form, `bars` draws bars.
export function Chart({ title, data, series, bars = false, xLabels = null, height = 220 }) {
  const box = useRef(null);
  useEffect(() => {
    if (!box.current || !data || data[0].length === 0) return undefined;
    const width = Math.max(320, box.current.clientWidth || 560);
    const paths = bars ? uPlot.paths.bars({ size: [0.6, 60] }) : undefined;
    const opts = {
      title,
      width,
      height,
      scales: {
        x: xLabels ? { time: false, range: () => [-0.5, xLabels.length - 0.5] } : { time: true },
        y: { range: (u, min, max) => [0, max > 0 ? max * 1.1 : 1] },
      },
      axes: [
        xLabels ? { splits: () => xLabels.map((_, i) => i), values: (u, splits) => splits.map((i) => xLabels[i] ?? "") } : {},
        {},
      ],
      legend: { show: !bars },
      series: [{}, ...series.map((s) => ({ ...s, paths, fill: bars ? s.stroke + "99" : undefined, width: 2 }))],
    };
    const plot = new uPlot(opts, data, box.current);
    return () => plot.destroy();
  }, [data, title]);
  return html`<div class="chart" ref=${box} aria-label=${title} role="img"></div>`;
}
