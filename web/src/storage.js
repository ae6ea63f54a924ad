// The only web-view storage keys the front end keeps; anything else found
// there is removed at start.
export const KEPT_KEYS = ["ovt_feedback_history", "ovt_is_demo_mode", "ovt_ignored_version", "ovt_update_proxy_choice"];

export function dropForeignStorage() {
  try {
    const s = window.localStorage;
    for (let i = s.length - 1; i >= 0; i--) {
      const key = s.key(i);
      if (key !== null && !KEPT_KEYS.includes(key)) s.removeItem(key);
    }
  } catch { /* storage unavailable */ }
}

export function getKept(key, fallback = null) {
  if (!KEPT_KEYS.includes(key)) throw new Error(`not a kept key: ${key}`);
  try { return window.localStorage.getItem(key) ?? fallback; } catch { return fallback; }
}

export function setKept(key, value) {
  if (!KEPT_KEYS.includes(key)) throw new Error(`not a kept key: ${key}`);
  try { window.localStorage.setItem(key, String(value)); } catch { /* storage unavailable */ }
}
