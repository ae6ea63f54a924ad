// The one way the screens reach the program: `invoke(name, args)` answers the
// command's JSON value or rejects with its text; `listen(event, cb)` follows
// the events the program sends.
const host = () => window.ovt;

export function bridgeReady() {
  return Boolean(host());
}

export function invoke(name, args = {}) {
  const h = host();
  if (!h) return Promise.reject("The application bridge is not available.");
  return h.invoke(name, args);
}

export function listen(event, callback) {
  const h = host();
  return h ? h.listen(event, callback) : () => {};
}

// False only when the program says the command is not built yet.
export function commandAvailable(name) {
  const list = host()?.commands ?? [];
  const row = list.find((c) => c.name === name);
  return row ? row.available !== false : true;
}

// An answer's rejection as the text to show, unchanged.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}
