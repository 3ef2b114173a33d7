"use strict";

// The setup page. Every piece of work is done by the setup script, which the
// page runs through the native command `run_node`; the page only turns the
// script's JSON records into screens. Texts that come from records always go
// into the page as text: through `esc` into markup, or through textContent.

const ICON = { done: "✓", warn: "!", error: "✕", running: "…" };

const STEP_LABEL = {
  tools: "Installer tool",
  engine: "Engine",
  python: "Python and AI libraries",
  secrets: "Engine key",
  models: "AI models",
  service: "Background service",
};

const ORDER = ["tools", "engine", "python", "secrets", "models", "service"];

const WEIGHT = { tools: 3, engine: 2, python: 20, secrets: 1, models: 64, service: 10 };

const FULL_MIN_RAM_GB = 36;
const FULL_MIN_FREE_GB = 60;

const SETUP_ELSEWHERE_MS = 5000; // between status looks while an earlier setup still runs
const REFRESH_MS = 10000;        // between status refreshes while screen 3 shows
const AFTER_TOGGLE_MS = 2500;    // from the end of a start or stop to the next refresh
const LOGS_MS = 2000;            // between log reloads, and until "Copied" turns back
const LOG_LINES = 200;
const FOLLOW_PX = 20;            // the log view follows new text within this distance of its end
const RUN_POLL_MS = 5000;        // between run-state looks while a re-attached run is followed

// A record's status becomes a style class of its list item. Only the statuses
// the style sheet knows are used, so a record can never add a class such as
// "hidden" to the page.
const STATUS_CLASSES = ["done", "warn", "error", "running", "waiting"];

// What a screen reader says in place of a row's icon.
const STATUS_WORD = { done: "done", warn: "warning", error: "failed", running: "in progress" };

const PLATFORM_WAIT_MS = 1000;    // the longest the first screen waits for the platform's words
const METERED_WAIT_MS = 1000;     // the longest an install waits to learn whether the connection is metered

// Texts that name the computer or its desktop, for each platform the native side names. The
// markup holds the macOS texts; on load every element with a `data-words` key that the
// platform's list has gets that text.
const WORDS = {
  macos: {
    checking: "Checking this Mac…",
    blocked: "This Mac can't run the engine: see the items marked ✕ above.",
    readyTitle: "This Mac is a Corvane engine",
    readyLead: "The engine runs in the background. Close this window any time: Corvane stays in the menu bar (✦).",
    developerLead: "This Mac already runs the engine from a developer setup; this app only shows its status.",
    removeAll: "Delete EVERYTHING Corvane from this Mac (engine, models, settings, outputs, logs and this app)? This cannot be undone.",
    removeKeep: "Remove the engine from this Mac? Downloaded models are kept.",
  },
  linux: {
    setupTitle: "Set up this computer as a Corvane engine",
    setupLead: "The engine writes titles and makes images with AI models that run on this computer. " +
      "Setup takes care of everything; you only pick what this computer should do.",
    checking: "Checking this computer…",
    chooseTitle: "What should this computer do?",
    textCardNeeds: "Downloads about 9 GB · any computer with 16 GB",
    installButton: "Set up this computer",
    installLead: "You can keep using your computer. If you close the app or lose the connection, start again: " +
      "finished downloads are kept.",
    blocked: "This computer can't run the engine: see the items marked ✕ above.",
    readyTitle: "This computer is a Corvane engine",
    readyLead: "The engine runs in the background. Close this window any time: Corvane stays in the system tray (✦).",
    loginLabel: "Launch Corvane at login (it lives in the system tray)",
    developerLead: "This computer already runs the engine from a developer setup; this app only shows its status.",
    removeAllNote: "Engine, models, settings, keys, cluster login, generated images, logs, and this app. " +
      "Nothing of Corvane stays on this computer.",
    removeAll: "Delete EVERYTHING Corvane from this computer (engine, models, settings, outputs, logs and this app)? " +
      "This cannot be undone.",
    removeKeep: "Remove the engine from this computer? Downloaded models are kept.",
  },
};

const WAITING_MSG = "This screen continues by itself when it finishes.";
const SETUP_ELSEWHERE_MSG = "It started before the app restarted. " + WAITING_MSG;

// Page state, for the life of the page.
// The runs whose lines the page takes, oldest first: its own from the call to the end, and at
// start the run it found going. The native side runs one script at a time and answers a call
// only after the events sent before it, so a line belongs to the oldest of them, and a refused
// call drops out without having taken a line of the run in progress.
let takers = [];
let profile = "";
let lastProfile = "";
let st = null;
let words = WORDS.macos;
// Set once open_studio has sent the window to the studio: this page is on its way out, and
// whatever it still had to do does not happen.
let handedOver = false;
let doneWaiters = [];

const $ = (id) => document.getElementById(id);
const bridge = () => window.corvane;

function invoke(name, args) {
  try {
    return Promise.resolve(bridge().invoke(name, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// Runs a promise whose failure is of no interest to anyone.
function quietly(promise) {
  promise.catch(() => {});
}

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function esc(value) {
  return text(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

function num(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function iconFor(status, fallback) {
  return typeof status === "string" && Object.hasOwn(ICON, status) ? ICON[status] : fallback;
}

function statusClass(status) {
  return STATUS_CLASSES.includes(status) ? status : "";
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function parseRecord(line) {
  try {
    const record = JSON.parse(line);
    return isRecord(record) ? record : null;
  } catch {
    return null;
  }
}

function setHidden(el, hidden) {
  el.classList.toggle("hidden", hidden);
}

function isShown(id) {
  return !$(id).classList.contains("hidden");
}

function show(id) {
  for (const screen of ["v-check", "v-install", "v-ready"]) setHidden($(screen), screen !== id);
}

// The screen on view, for telling a screen change from a refresh of the same screen.
function shownScreen() {
  return ["v-check", "v-install", "v-ready"].find(isShown) || "";
}

// Says a text once through the polite live region.
function announce(message) {
  $("announce").textContent = message;
}

// Moves the keyboard focus to where the user's next action is, unless the user is busy in the
// logs panel, which belongs to no screen.
function moveFocus(el) {
  if (!el || document.activeElement?.closest(".logs-dock")) return;
  el.focus();
}

function statusWord(status) {
  const word = typeof status === "string" && Object.hasOwn(STATUS_WORD, status) ? STATUS_WORD[status] : "";
  return word ? `<span class="sr-only">(${word})</span>` : "";
}

function setBadge(label, cls) {
  const badge = $("badge");
  badge.textContent = label;
  badge.className = "badge" + (cls ? " " + cls : "");
  setHidden(badge, label === "");
}

// ---- script runs -------------------------------------------------------------

function onLine(event) {
  const record = parseRecord(event && event.payload);
  if (record && takers.length > 0) takers[0].take(record);
}

function onDone(event) {
  takers.shift(); // the oldest run has ended: the next lines are another's
  const waiters = doneWaiters;
  doneWaiters = [];
  for (const resolve of waiters) resolve(Number(event && event.payload));
}

function nextDone() {
  return new Promise((resolve) => doneWaiters.push(resolve));
}

// Takes the lines of one run until `stop` (or its "node-done"), in the order runs started.
function takeLines(take) {
  const taker = { take, stop: () => { takers = takers.filter((x) => x !== taker); } };
  takers.push(taker);
  return taker;
}

// One script run: the exit code and every record it printed. A refused call
// (another run in progress, an unknown step) rejects with the error text.
async function run(args, onRecord) {
  const records = [];
  const taker = takeLines((record) => {
    records.push(record);
    if (onRecord) onRecord(record);
  });
  try {
    const code = await invoke("run_node", { args });
    return { code, records };
  } finally {
    taker.stop();
  }
}

// The end of a run this page did not start: its "node-done", or, should that
// never come (the engine update holds the run slot without sending events),
// two looks in a row that find no run in progress. Gives the exit code, or
// null when the end was only seen by looking.
function runEnded(done) {
  return new Promise((resolve) => {
    let idleLooks = 0;
    const timer = setInterval(async () => {
      try {
        const state = await invoke("node_state");
        idleLooks = state && state.running ? 0 : idleLooks + 1;
      } catch {
        idleLooks = 0;
      }
      if (idleLooks >= 2) finish(null);
    }, RUN_POLL_MS);
    function finish(code) {
      clearInterval(timer);
      resolve(code);
    }
    done.then(finish);
  });
}

// ---- screen 1: requirements and choice of profile ------------------------------

function resetCheck() {
  $("reqs").innerHTML = `<li class="muted">${esc(words.checking)}</li>`;
  setHidden($("choose"), true);
  $("blocked").textContent = "";
  setHidden($("blocked"), true);
  for (const tag of document.querySelectorAll(".card .tag")) tag.remove();
  for (const card of cards()) {
    card.classList.remove("selected");
    card.querySelector("input").checked = false;
  }
  profile = "";
}

function requirementItem(row) {
  const cls = statusClass(row.status);
  const icon = iconFor(row.status, "·");
  const focusable = cls === "error" ? ' tabindex="-1"' : "";
  return (
    `<li class="${cls}"${focusable}><span class="icon" aria-hidden="true">${esc(icon)}</span>` +
    `<div class="body"><b>${esc(row.label || row.step)}</b>${statusWord(row.status)}` +
    `<span class="msg">${esc(row.msg)}</span></div></li>`
  );
}

async function checkMac() {
  show("v-check");
  resetCheck();
  const { records } = await run(["check"]);
  const summary = records.find((r) => r.step === "summary") || {};
  const rows = records.filter((r) => r !== summary);
  $("reqs").innerHTML = rows.map(requirementItem).join("");

  if (summary.blocking === true) {
    $("blocked").textContent = words.blocked;
    setHidden($("blocked"), false);
    moveFocus(document.querySelector("#reqs > li.error") || document.querySelector("#v-check h1"));
    return;
  }
  if (summary.developer_install) {
    await refreshStatus(true);
    return;
  }

  const fullPossible = num(summary.ram_gb) >= FULL_MIN_RAM_GB && num(summary.free_gb) >= FULL_MIN_FREE_GB;
  const full = card("full");
  full.classList.toggle("disabled", !fullPossible);
  full.querySelector("input").disabled = !fullPossible;

  const recommended = card(summary.recommended);
  if (!recommended) return;
  const tag = document.createElement("span");
  tag.className = "tag";
  tag.id = `${recommended.dataset.profile}-tag`;
  tag.textContent = "Recommended";
  recommended.appendChild(tag);
  pick(summary.recommended);
  setHidden($("choose"), false);
  moveFocus(recommended.querySelector("input"));
}

function cards() {
  return Array.from(document.querySelectorAll(".card"));
}

function card(name) {
  return cards().find((c) => c.dataset.profile === name) || null;
}

function pick(name) {
  profile = name;
  setHidden($("metered"), true);
  for (const c of cards()) {
    const chosen = c.dataset.profile === name;
    c.classList.toggle("selected", chosen);
    c.querySelector("input").checked = chosen;
  }
}

// ---- before an install: a metered connection -------------------------------------

// Whether the native side knows the connection to be metered. No answer in time, or none that
// says so, lets the install go on as usual.
async function metered() {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, METERED_WAIT_MS); });
  try {
    const info = await Promise.race([invoke("app_info"), late]);
    return isRecord(info) && info.metered === true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// The download size the chosen profile's card names ("Downloads about 9 GB · …").
function downloadGb(name) {
  const needs = card(name)?.querySelector("small")?.textContent || "";
  const found = /about (\d+(?:[.,]\d+)?) GB/.exec(needs);
  return found ? found[1] : "";
}

// "Set up this computer": on a metered connection the page says what it downloads first, and
// the user goes ahead or waits.
async function startInstall() {
  const name = profile;
  const button = $("b-install");
  button.disabled = true;
  let warn;
  try {
    warn = await metered();
  } finally {
    button.disabled = false;
  }
  if (!warn) {
    await install(name);
    return;
  }
  const gb = downloadGb(name);
  $("metered-text").textContent = gb
    ? `This downloads about ${gb} GB over a metered connection.`
    : "This downloads the AI models over a metered connection.";
  setHidden($("metered"), false);
  moveFocus($("b-metered-go"));
}

function meteredChoice(go) {
  setHidden($("metered"), true);
  if (go) {
    quietly(install(profile));
  } else {
    moveFocus($("b-install"));
  }
}

// ---- screen 2: install ----------------------------------------------------------

let steps = {};
let stepItems = {};
let drawPending = false;
let stepNews = []; // step changes since the last drawing, to be said once per burst

function buildStepList() {
  const list = $("steps");
  list.textContent = "";
  delete list.dataset.waiting;
  stepItems = {};
  for (const name of ORDER) {
    const li = document.createElement("li");
    li.innerHTML =
      '<span class="icon" aria-hidden="true"></span><div class="body"><b></b><span class="sr-only"></span>' +
      '<span class="msg"></span><div class="bar step" role="progressbar" aria-valuemin="0" aria-valuemax="100">' +
      '<div class="fill"></div></div></div>';
    li.querySelector("b").textContent = STEP_LABEL[name];
    li.querySelector(".bar").setAttribute("aria-label", STEP_LABEL[name]);
    list.appendChild(li);
    stepItems[name] = li;
  }
}

function drawSteps() {
  drawPending = false;
  if (!stepItems[ORDER[0]] || stepItems[ORDER[0]].parentNode !== $("steps")) buildStepList();
  let done = 0;
  for (const name of ORDER) {
    const s = steps[name];
    const li = stepItems[name];
    li.className = statusClass(s.status);
    li.querySelector(".icon").textContent = iconFor(s.status, "○");
    li.querySelector(".sr-only").textContent = STATUS_WORD[s.status] ? `(${STATUS_WORD[s.status]})` : "";
    li.querySelector(".msg").textContent = s.msg || (s.status === "waiting" ? "Waiting" : "");
    const withBar = s.status === "running" && s.hasPct;
    const bar = li.querySelector(".bar");
    setHidden(bar, !withBar);
    if (withBar) {
      bar.firstChild.style.width = s.pct + "%";
      bar.setAttribute("aria-valuenow", String(Math.round(s.pct)));
    }
    done += WEIGHT[name] * (s.status === "done" ? 1 : s.pct / 100);
  }
  drawOverall(Math.round(done));
  if (stepNews.length > 0) announce(stepNews.join(" "));
  stepNews = [];
}

// The overall bar, with a text that also names the step at work.
function drawOverall(percent) {
  $("overall-bar").style.width = percent + "%";
  const bar = document.querySelector(".bar.overall");
  const current = ORDER.findIndex((name) => steps[name].status === "running");
  const at = current < 0 ? "" : ` · step ${current + 1} of ${ORDER.length}: ${STEP_LABEL[ORDER[current]]}`;
  bar.setAttribute("aria-valuenow", String(percent));
  bar.setAttribute("aria-valuetext", `${percent} %${at}`);
}

// Records arrive in bursts; the list is drawn once per burst.
function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  queueMicrotask(drawSteps);
}

function modelsMessage(r) {
  let msg = `${text(r.msg)}: ${text(r.done_gb ?? 0)} of ${text(r.total_gb)} GB`;
  if (num(r.mb_s) !== 0) msg += ` · ${text(r.mb_s)} MB/s`;
  if (r.eta_s !== undefined && r.eta_s !== null) {
    msg += ` · about ${Math.max(1, Math.round(num(r.eta_s) / 60))} min left`;
  }
  return msg;
}

function clampPct(value) {
  return Math.min(100, Math.max(0, num(value)));
}

function applyRecord(r) {
  if (!ORDER.includes(r.step)) return;
  const s = steps[r.step];
  if (s.status !== r.status && STATUS_WORD[r.status]) stepNews.push(`${STEP_LABEL[r.step]}: ${STATUS_WORD[r.status]}.`);
  s.status = r.status;
  if (r.pct !== undefined && r.pct !== null) {
    s.pct = clampPct(r.pct);
    s.hasPct = true;
  }
  s.msg = r.step === "models" && num(r.total_gb) !== 0 ? modelsMessage(r) : text(r.msg);
  scheduleDraw();
}

function startSteps() {
  steps = {};
  for (const name of ORDER) steps[name] = { status: "waiting", pct: 0, hasPct: false, msg: "" };
  stepNews = [];
  buildStepList();
  drawSteps();
}

// Follows a run that was already going when the page started: the lines it had
// recorded, those that came while the page asked, then the live ones.
async function followRun(reattach) {
  const records = [];
  const take = (record) => {
    records.push(record);
    applyRecord(record);
  };
  const recorded = Array.isArray(reattach.state.lines) ? reattach.state.lines : [];
  for (const line of recorded) {
    const record = parseRecord(line);
    if (record) take(record);
  }
  for (const record of reattach.early) take(record);
  reattach.taker.take = take;
  try {
    return { code: await runEnded(reattach.done), records };
  } finally {
    reattach.taker.stop();
  }
}

async function install(name, reattach) {
  lastProfile = name;
  show("v-install");
  setHidden($("install-error"), true);
  setHidden($("b-retry"), true);
  setHidden($("b-cancel"), false);
  setHidden(document.querySelector(".bar.overall"), false);
  startSteps();
  if (!reattach) announce("Setup started.");
  moveFocus($("b-cancel"));

  let outcome;
  try {
    outcome = reattach ? await followRun(reattach) : await run(["install", name], applyRecord);
  } catch (err) {
    // Refused: nothing of ours runs, so there is nothing to cancel.
    setHidden($("b-cancel"), true);
    setHidden($("b-retry"), false);
    moveFocus($("b-retry"));
    throw err;
  }
  drawSteps(); // the last records' news comes before the end's
  setHidden($("b-cancel"), true);

  const { code, records } = outcome;
  // A followed run whose end was only seen by looking has no exit code, and a "finished" among
  // its records is no proof of this run's success: the status tells where it got.
  if (code === null) {
    await refreshStatus(true);
    return;
  }
  if (code === 0 && records.some((r) => r.step === "finished")) {
    announce("Setup finished.");
    try { await invoke("autostart", { enable: true }); } catch { /* not needed to go on */ }
    try { await refreshStatus(true); } catch { /* the screen keeps what it shows */ }
    if (!handedOver) {
      try { await handOver(); } catch { /* screen 3 stays */ }
    }
    return;
  }
  const lastError = records.filter((r) => r.status === "error").pop();
  $("install-error").textContent = lastError ? text(lastError.msg) : "Setup stopped.";
  setHidden($("install-error"), false);
  setHidden($("b-retry"), false);
  moveFocus($("b-retry"));
}

// ---- screen 3: status and control -------------------------------------------

// Screen 2 while a run this page does not follow holds the slot: one running item, no buttons.
function showWaiting(label, message) {
  show("v-install");
  setHidden(document.querySelector(".bar.overall"), true); // its progress is not known here
  setHidden($("install-error"), true);
  setHidden($("b-retry"), true);
  setHidden($("b-cancel"), true);
  stepItems = {};
  $("steps").innerHTML =
    `<li class="running"><span class="icon" aria-hidden="true">…</span><div class="body"><b>${esc(label)}</b>` +
    `<span class="msg">${esc(message)}</span></div></li>`;
  // Said once per wait, not at every look that finds it still going.
  if ($("steps").dataset.waiting !== label) {
    $("steps").dataset.waiting = label;
    announce(label + ".");
    moveFocus(document.querySelector("#v-install h1"));
  }
}

function profileName(s) {
  if (s.profile === "full") return "Text and images";
  if (s.profile === "text") return "Text only";
  return s.developer_install ? "Everything (developer setup)" : "—";
}

function factList(s) {
  const facts = [["Engine", s.running ? "Running" : "Stopped"], ["Does", profileName(s)]];
  facts.push(["Version", text(s.version) || (s.developer_install ? "developer checkout" : "—")]);
  let memory = `${text(s.ram_gb)} GB`;
  if (num(s.ram_percent) !== 0) memory += ` · ${Math.round(num(s.ram_percent))}% in use`;
  facts.push(["Memory", memory]);
  if (s.running) {
    facts.push(["Text model", text(s.planner) || "—"]);
    facts.push(["Image model", s.profile === "text" ? "— (text only)" : text(s.image_model) || "—"]);
    const working = s.current_tool
      ? `${text(s.current_tool)} (${Math.round(num(s.current_progress) * 100)}%)`
      : "Nothing right now";
    facts.push(["Working on", working]);
  }
  if (s.developer_install) facts.push(["Installed from", text(s.developer_install)]);
  return facts;
}

// Looks at the engine and shows the screen that fits. With `lookAgain` (a look that decides
// the screen while nothing on it could be pressed to look again) a look refused because the
// slot is busy is tried again later; the refresh timers of screen 3 just skip one.
async function refreshStatus(lookAgain) {
  let records;
  try {
    ({ records } = await run(["status"]));
  } catch (err) {
    if (lookAgain) lookAgainLater();
    throw err;
  }
  st = records.find((r) => r.step === "status") || null;

  if (st && st.setup_running) {
    showWaiting("Setup is still running", SETUP_ELSEWHERE_MSG);
    lookAgainLater();
    return;
  }
  if (!st || !st.installed) {
    await checkMac();
    return;
  }
  const running = Boolean(st.running);
  if (running) {
    try {
      await handOver({ path: "/settings/engine" });
      return;
    } catch {
      // The studio cannot be opened: this screen shows the engine instead.
    }
  }

  const entering = shownScreen() !== "v-ready";
  show("v-ready");
  setBadge(running ? "running" : "stopped", running ? "on" : "off");
  const title = running ? words.readyTitle : "The engine is stopped";
  if (entering || $("ready-title").textContent !== title) announce(title + ".");
  $("ready-title").textContent = title;
  const facts = factList(st).map(([term, value]) => `<dt>${esc(term)}</dt><dd>${esc(value)}</dd>`).join("");
  // Unchanged facts stay as they are, so that a selection in them survives the refresh.
  if ($("facts").dataset.drawn !== facts) {
    $("facts").innerHTML = facts;
    $("facts").dataset.drawn = facts;
  }

  try {
    $("login").checked = Boolean(await invoke("autostart"));
  } catch { /* the switch keeps its state */ }

  $("b-toggle").textContent = running ? "Stop engine" : "Start engine";
  setHidden($("b-studio"), !running);
  const developer = Boolean(st.developer_install);
  for (const id of ["b-toggle", "b-reinstall", "b-uninstall"]) $(id).disabled = developer;
  $("ready-lead").textContent = developer ? words.developerLead : words.readyLead;
  if (entering) moveFocus(developer ? $("ready-title") : $("b-toggle"));
}

function lookAgainLater() {
  setTimeout(() => { if (!handedOver) quietly(refreshStatus(true)); }, SETUP_ELSEWHERE_MS);
}

async function toggleEngine() {
  await run([st && st.running ? "stop" : "start"]);
  setTimeout(() => quietly(refreshStatus()), AFTER_TOGGLE_MS);
}

async function changeLogin() {
  const box = $("login");
  try {
    box.checked = Boolean(await invoke("autostart", { enable: box.checked }));
  } catch { /* the switch keeps the user's setting */ }
}

// Sends the window to the studio; the answer comes before the studio has replaced this page.
async function handOver(args) {
  await invoke("open_studio", args);
  handedOver = true;
}

async function openStudio() {
  try {
    await handOver();
  } catch (err) {
    window.alert(errorText(err));
  }
}

function repair() {
  const current = st && (st.profile === "full" || st.profile === "text") ? st.profile : "text";
  return install(current);
}

async function removeEngine() {
  const all = document.querySelector('input[name="rm"][value="all"]').checked;
  if (!window.confirm(all ? words.removeAll : words.removeKeep)) return;
  $("logs").open = true;
  const { code } = await run(all ? ["uninstall", "--all"] : ["uninstall"]);
  if (all && code === 0) {
    try {
      await invoke("remove_app_and_quit");
    } catch (err) {
      window.alert(errorText(err));
    }
    return;
  }
  setBadge("", "");
  await checkMac();
}

// ---- logs panel ------------------------------------------------------------------

let logsTimer = null;
let copyTimer = null;

async function loadLogs() {
  const out = $("log-out");
  let body = "";
  let shown;
  try {
    const logs = (await invoke("read_logs", { lines: LOG_LINES })) || {};
    body =
      "== setup log (~/.corvane/logs/node-setup.log) ==\n" + text(logs.setup) +
      "\n\n== engine log (~/.corvane/logs/engine.log) ==\n" + text(logs.engine);
    shown = body;
  } catch (err) {
    shown = "Could not read the logs: " + errorText(err);
  }
  // Unchanged text is left alone, so that a selection in it survives the reload.
  if (out.textContent !== shown) {
    const atEnd = out.scrollTop + out.clientHeight >= out.scrollHeight - FOLLOW_PX;
    const top = out.scrollTop;
    out.textContent = shown;
    out.scrollTop = atEnd ? out.scrollHeight : top;
  }
  return body;
}

function logsToggled() {
  clearInterval(logsTimer);
  logsTimer = null;
  if (!$("logs").open) return;
  quietly(loadLogs());
  logsTimer = setInterval(() => quietly(loadLogs()), LOGS_MS);
}

async function copyLogs() {
  const button = $("b-copy-logs");
  const logText = await loadLogs();
  const clip = `Corvane logs (${new Date().toISOString()})\n\n${logText}`;
  try {
    await navigator.clipboard.writeText(clip);
    button.textContent = "Copied";
  } catch {
    button.textContent = "Select and copy";
  }
  announce(button.textContent + ".");
  clearTimeout(copyTimer);
  copyTimer = setTimeout(() => { button.textContent = "Copy"; }, LOGS_MS);
}

// ---- page start ---------------------------------------------------------------

// Asks the native side for its platform and puts that platform's words into the page, then
// shows it. Without an answer in time, or without a platform it knows, the markup's stay.
async function learnWords() {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, PLATFORM_WAIT_MS); });
  try {
    const info = await Promise.race([invoke("app_info"), late]);
    const platform = isRecord(info) ? info.platform : undefined;
    if (typeof platform === "string" && Object.hasOwn(WORDS, platform)) words = WORDS[platform];
  } catch { /* the markup's words stay */ }
  clearTimeout(timer);
  for (const el of document.querySelectorAll("[data-words]")) {
    if (Object.hasOwn(words, el.dataset.words)) el.textContent = words[el.dataset.words];
  }
  document.body.classList.remove("starting");
}

function wire() {
  // Each card is the label of its radio input: a click, Space or an arrow key checks the input,
  // and a disabled input takes none of them.
  for (const c of cards()) {
    c.querySelector("input").addEventListener("change", () => pick(c.dataset.profile));
  }
  $("b-install").addEventListener("click", () => quietly(startInstall()));
  $("b-metered-go").addEventListener("click", () => meteredChoice(true));
  $("b-metered-wait").addEventListener("click", () => meteredChoice(false));
  $("b-cancel").addEventListener("click", () => quietly(invoke("cancel_node")));
  $("b-retry").addEventListener("click", () => quietly(install(lastProfile || "text")));
  $("login").addEventListener("change", () => quietly(changeLogin()));
  $("b-toggle").addEventListener("click", () => quietly(toggleEngine()));
  $("b-studio").addEventListener("click", () => quietly(openStudio()));
  $("b-reinstall").addEventListener("click", () => quietly(repair()));
  $("b-uninstall").addEventListener("click", () => quietly(removeEngine()));
  $("logs").addEventListener("toggle", logsToggled);
  $("b-copy-logs").addEventListener("click", () => quietly(copyLogs()));
  setInterval(() => { if (isShown("v-ready")) quietly(refreshStatus()); }, REFRESH_MS);
}

async function start() {
  wire();
  try {
    await Promise.all([bridge().listen("node-line", onLine), bridge().listen("node-done", onDone)]);
  } catch { /* without events only the answers of commands arrive */ }
  await learnWords();

  // Listen for the end and keep the lines before asking, so that a run that
  // ends, or prints, while the question is on its way is still seen.
  const done = nextDone();
  const early = [];
  const taker = takeLines((record) => early.push(record));
  let state = null;
  try {
    state = await invoke("node_state");
  } catch { /* carry on as if nothing ran */ }

  if (state && state.running) {
    const args = Array.isArray(state.args) ? state.args : [];
    if (args[0] === "install") {
      await install(args[1] || "text", { state, early, taker, done });
      return;
    }
    // Another step of this page before the reload, or the app's engine sync: its records tell
    // nothing about an install, so the page waits for the slot and then asks for the status.
    showWaiting(args[0] === "update" ? "The engine is being updated" : "A setup step is still running", WAITING_MSG);
    await runEnded(done);
  }
  taker.stop();
  await refreshStatus(true);
}

quietly(start());
