// A small console over the command bridge: lists the commands, calls them
// with JSON arguments and shows the answers and the events.
import "./console.css";

const $ = (id) => document.getElementById(id);

// The only keys the front end keeps in the web view's local storage. The
// console keeps the arguments typed for each command (secrets among them)
// and the chosen command in memory for this page only.
const KEPT_STORAGE_KEYS = ["ovt_feedback_history", "ovt_is_demo_mode", "ovt_ignored_version", "ovt_update_proxy_choice"];
const typedArgs = new Map();

// Removes what earlier versions left in local storage (command arguments).
function dropForeignStorage() {
  try {
    const storage = window.localStorage;
    for (let i = storage.length - 1; i >= 0; i--) {
      const key = storage.key(i);
      if (key !== null && !KEPT_STORAGE_KEYS.includes(key)) storage.removeItem(key);
    }
  } catch (e) { /* storage unavailable */ }
}

let selected = null;

function show(answer, isError) {
  const out = $("answer");
  out.classList.toggle("error", isError);
  out.textContent = isError ? String(answer) : JSON.stringify(answer, null, 2);
}

function select(command) {
  selected = command;
  for (const li of $("commands").children) li.classList.toggle("selected", li.dataset.name === command.name);
  $("command-name").textContent = command.name;
  const args = command.args ? command.args.split(" ").join(", ") : "no arguments";
  $("command-meta").textContent =
    `${command.thread === "main" ? "main thread" : "task"} · ${args}${command.available ? "" : " · not built yet"}`;
  $("args").value = typedArgs.get(command.name) ?? "{}";
  $("call").disabled = false;
}

function renderCommands() {
  const filter = $("filter").value.trim().toLowerCase();
  const list = $("commands");
  list.replaceChildren();
  for (const command of window.ovt.commands) {
    if (filter && !command.name.includes(filter)) continue;
    const li = document.createElement("li");
    li.dataset.name = command.name;
    li.classList.toggle("unavailable", !command.available);
    li.classList.toggle("selected", selected !== null && selected.name === command.name);
    const name = document.createElement("span");
    name.textContent = command.name;
    const tag = document.createElement("span");
    tag.className = "tag";
    tag.textContent = command.thread;
    li.append(name, tag);
    li.addEventListener("click", () => select(command));
    list.append(li);
  }
}

async function call() {
  if (!selected) return;
  let args;
  try {
    args = JSON.parse($("args").value || "{}");
  } catch (e) {
    show(`The arguments are not JSON: ${e.message}`, true);
    return;
  }
  typedArgs.set(selected.name, $("args").value);
  $("call-state").textContent = "waiting…";
  const started = performance.now();
  try {
    show(await window.ovt.invoke(selected.name, args), false);
  } catch (error) {
    show(error, true);
  } finally {
    $("call-state").textContent = `${Math.round(performance.now() - started)} ms`;
  }
}

function addEvent(payload, event) {
  const li = document.createElement("li");
  const name = document.createElement("b");
  name.textContent = event;
  li.append(name, " ", JSON.stringify(payload));
  $("events").prepend(li);
}

function start() {
  dropForeignStorage();
  const state = $("bridge-state");
  if (!window.ovt) {
    state.textContent = "no bridge";
    state.classList.add("bad");
    return;
  }
  const available = window.ovt.commands.filter((c) => c.available).length;
  state.textContent = `bridge ready · ${available} of ${window.ovt.commands.length} commands`;
  state.classList.add("ok");
  document.body.dataset.bridge = "ready";
  renderCommands();
  $("filter").addEventListener("input", renderCommands);
  $("call").addEventListener("click", call);
  $("clear-events").addEventListener("click", () => $("events").replaceChildren());
  window.ovt.listen("*", addEvent);
  window.ovt.invoke("track_event", { event: "app_view_tab", meta: { tab: "commands" } }).catch(() => {});
}

start();
