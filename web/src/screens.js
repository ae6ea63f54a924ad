// The application's screens, one module each. Every call goes through the
// bridge module and every rejection text is shown as it is.
export { Dashboard } from "./screens/dashboard.js";
export { Scan } from "./screens/scan.js";
export { Resources } from "./screens/resources.js";
export { Accounts } from "./screens/accounts.js";
export { History } from "./screens/history.js";
export { Governance } from "./screens/governance.js";
export { Monitor } from "./screens/monitor.js";
export { Ai } from "./screens/ai.js";
export { Settings } from "./screens/settings.js";
export { Support } from "./screens/support.js";
export { Log } from "./screens/log.js";
export { FindingsTable } from "./screens/shared.js";
