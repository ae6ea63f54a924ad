// The update banner's rules: the route picker, the proxy choice sent with the
// download, and the texts of its progress and outcome.
import { clampPercent } from "./format.js";

export const DIRECT = "__direct__";
export const GLOBAL = "__global__";

export function routeOptions(profiles) {
  return [
    { value: DIRECT, label: "Direct (No Proxy) (Recommended)" },
    { value: GLOBAL, label: "Default Network Policy" },
    ...profiles.map((p) => ({ value: p.id, label: `${p.name} (${p.protocol}://${p.host}:${p.port})` })),
  ];
}

// A stored choice that is no longer offered falls back to the direct route.
export function normalizeChoice(stored, profiles) {
  if (stored === DIRECT || stored === GLOBAL) return stored;
  return profiles.some((p) => p.id === stored) ? stored : DIRECT;
}

export const proxyChoiceArg = (choice) => (choice === GLOBAL ? null : choice);

export const preparing = () => ({ progress: 0, stage: "preparing", message: "Preparing download...", total: null });

export function succeeded(state) {
  return { ...state, progress: 100, stage: "installer_started", message: "Installer launched. Continue in the installer window." };
}

export function rejected(state, error) {
  const text = typeof error === "string" ? error : String(error ?? "");
  if (text.toLowerCase().includes("canceled by user")) return { ...state, stage: "canceled", message: "Download canceled." };
  return { ...state, stage: "failed", message: text.trim() === "" ? "Update failed." : `Update failed: ${text}` };
}

const nonBlank = (v) => typeof v === "string" && v.trim() !== "";

// Folds one "update-progress-detail" payload into the banner's state.
export function applyDetail(state, d) {
  if (!d || typeof d !== "object") return state;
  const next = { ...state };
  if (d.progress !== undefined && d.progress !== null) next.progress = clampPercent(d.progress);
  if (nonBlank(d.stage)) next.stage = d.stage;
  if (d.downloaded_bytes !== undefined) next.downloaded = d.downloaded_bytes;
  if (d.total_bytes !== undefined) next.total = typeof d.total_bytes === "number" && d.total_bytes > 0 ? d.total_bytes : null;
  if (nonBlank(d.message)) next.message = d.message;
  return next;
}
