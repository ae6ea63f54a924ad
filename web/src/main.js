// The application window: navigation, demo mode and the screens.
import "./locale.js";
import { render } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import "uplot/dist/uPlot.min.css";
import "./style.css";
import { bridgeReady, invoke } from "./bridge.js";
import { currencyOf } from "./format.js";
import { dropForeignStorage, getKept, setKept } from "./storage.js";
import { html } from "./ui.js";
import * as S from "./screens.js";
import { UpdateBanner } from "./banner.js";

const SCREENS = [
  ["dashboard", "Dashboard", S.Dashboard], ["scan", "Scan", S.Scan], ["resources", "Resources", S.Resources],
  ["accounts", "Accounts", S.Accounts], ["history", "History", S.History], ["governance", "Governance", S.Governance],
  ["monitor", "Monitor", S.Monitor], ["ai", "AI", S.Ai], ["settings", "Settings", S.Settings],
  ["support", "Support", S.Support], ["log", "Log", S.Log],
];

// Nothing supplies an update offer yet; the banner stays hidden until then.
const UPDATE_OFFER = null;

function App() {
  const [screen, setScreen] = useState("dashboard");
  const [demo, setDemoState] = useState(getKept("ovt_is_demo_mode") === "true");
  const [currency, setCurrency] = useState("USD");
  const [tick, setTick] = useState(0);
  const refresh = useCallback(() => setTick((t) => t + 1), []);
  const [lastScan, setLastScan] = useState(null);
  const scanned = useCallback((findings) => { setLastScan(findings); refresh(); }, []);
  useEffect(() => {
    invoke("get_setting", { key: "currency" }).then((c) => setCurrency(currencyOf(c)), () => {});
  }, []);
  useEffect(() => {
    invoke("track_event", { event: "app_view_tab", meta: { tab: screen } }).catch(() => {});
  }, [screen]);
  const setDemo = (on) => { setKept("ovt_is_demo_mode", on ? "true" : "false"); setDemoState(on); };
  const ctx = { demo, currency, setCurrency, tick, refresh, lastScan, scanned };
  const Screen = SCREENS.find((s) => s[0] === screen)[2];
  return html`<div class="app">
    <nav aria-label="Screens"><h1>Orvanta Hub</h1>
      <ul>${SCREENS.map(([id, label]) => html`<li key=${id}><button class=${id === screen ? "nav active" : "nav"}
        aria-current=${id === screen ? "page" : undefined} data-screen=${id} onClick=${() => setScreen(id)}>${label}</button></li>`)}</ul>
      <label class="check demo"><input type="checkbox" name="demo-mode" checked=${demo} onChange=${(e) => setDemo(e.currentTarget.checked)} /> Demo mode</label>
    </nav>
    <main><${UpdateBanner} offer=${UPDATE_OFFER} />${!bridgeReady() && html`<p class="status error">The application bridge is not available.</p>`}<${Screen} ctx=${ctx} /></main>
  </div>`;
}

dropForeignStorage();
render(html`<${App} />`, document.getElementById("root"));
document.body.dataset.bridge = bridgeReady() ? "ready" : "none";
