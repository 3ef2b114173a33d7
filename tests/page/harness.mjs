// Loads the built-in page in Debian's Chromium with a fake native side.
//
// The native side lives here in Node, not in the page, so that it keeps its
// state across a reload, as the app does. The page reaches it through one
// exposed binding; events go the other way through page.evaluate.

import { chromium } from "playwright-core";
import { readFile } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = path.dirname(fileURLToPath(import.meta.url));
const UI = path.resolve(here, "../../ui");
export const ORIGIN = "http://corvane.test";
const CSP = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const PO = path.resolve(here, "../../po");

// The page's texts in one language as the build makes them, from po/LANGUAGE.po or, for the
// pseudo-language en-XA, from the template; null for a language without a catalog. Made once per
// language and kept: a test calls it before its pages open, as the app has its catalogs at hand.
const catalogs = new Map();
const quiet = ["pipe", "pipe", "ignore"];
export function pageCatalog(tag) {
  if (!catalogs.has(tag)) {
    const language = tag.replace("-", "_");
    let json = null;
    try {
      if (language === "en_XA") {
        const po = execFileSync(path.join(PO, "pseudo.py"), [path.join(PO, "corvane.pot")], { stdio: quiet });
        json = execFileSync("bash", ["-c", `f=$(mktemp --suffix=.po); cat >"$f"; "$0" "$f" -; rm -f "$f"`,
          path.join(PO, "page_catalog.py")], { input: po, stdio: quiet }).toString();
      } else {
        json = execFileSync(path.join(PO, "page_catalog.py"), [path.join(PO, `${language}.po`), "-"], { stdio: quiet })
          .toString();
      }
    } catch {
      json = null;
    }
    catalogs.set(tag, json);
  }
  return catalogs.get(tag);
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

// What the page's `window.corvane` becomes. It forwards every call to the
// Node side and turns a refusal into a rejection with the bare error text,
// as the app's bridge does.
function pageBridge() {
  const listeners = new Map();
  window.corvane = {
    invoke(name, args) {
      return window.__native("invoke", name, args).then((answer) =>
        answer.ok ? answer.value : Promise.reject(answer.error));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  };
  window.__emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler({ event, payload });
  };
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text) => window.__native("clipboard", text).then((ok) =>
        ok ? undefined : Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"))),
    },
  });
}

const DEFAULT_ANSWERS = {
  autostart: { value: false },
  open_studio: { error: "engine not reachable" },
  read_logs: { value: { setup: "(no node-setup.log yet)", engine: "(no engine.log yet)" } },
  cancel_node: { value: true },
};

// The native side as the page sees it: scripted answers per command, scripted
// runs per argument list, held runs that a test ends, and a record of calls.
export class FakeNative {
  constructor() {
    this.page = null;
    this.calls = [];
    this.answers = new Map();
    this.runs = new Map();
    this.heldRuns = [];
    this.heldAnswers = [];
    this.pending = 0;
    // The run slot as node_state reports it: the current or last run.
    this.state = { running: false, args: [], lines: [] };
    this.clipboardAllowed = true;
    this.copied = [];
    this.confirmAnswer = true;
    this.dialogs = [];
  }

  // Each call takes the next plan; the last one stays. A plan is {value},
  // {error} or {hold: true} (answered later with release). Without a script,
  // node_state answers the run slot as the runs left it.
  answer(name, ...specs) {
    this.answers.set(name, specs);
    return this;
  }

  // Runs of one argument list, e.g. "install text". A plan is
  // {records, code}, {error} or {hold: true, records} (ended later with
  // finish). Records that are strings are printed as they are.
  onRun(argsKey, ...specs) {
    this.runs.set(argsKey, specs);
    return this;
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name);
  }

  runArgs() {
    return this.callsOf("run_node").map((c) => c.args.args.join(" "));
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
  }

  async print(records) {
    for (const r of records) {
      const line = typeof r === "string" ? r : JSON.stringify(r);
      this.state.lines.push(line);
      await this.emit("node-line", line);
    }
  }

  // Ends the oldest held run: prints its last records, sends "node-done"
  // and answers its call.
  async finish(code, records = []) {
    const run = this.heldRuns.shift();
    assert.ok(run, "no held run to finish");
    await this.print(records);
    this.state.running = false;
    await this.emit("node-done", code);
    run.resolve({ ok: true, value: code });
  }

  // Answers the oldest held command call.
  release(plan) {
    const call = this.heldAnswers.shift();
    assert.ok(call, "no held call to answer");
    call.resolve(this.reply(plan));
  }

  async handle(kind, name, args) {
    this.pending++;
    try {
      return await this.answerCall(kind, name, args);
    } finally {
      this.pending--;
    }
  }

  // Resolves once every call that is not held has been answered and the page
  // has had time to act on the answers, e.g. to set a timer before a test
  // moves the clock.
  async idle() {
    await eventually(() => assert.equal(this.pending, this.heldRuns.length + this.heldAnswers.length));
    await settle(this.page);
  }

  async answerCall(kind, name, args) {
    if (kind === "clipboard") {
      if (this.clipboardAllowed) this.copied.push(name);
      return this.clipboardAllowed;
    }
    this.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    if (name === "run_node") return this.run(args.args);
    const plan = take(this.answers, name) ||
      (name === "node_state" ? { value: structuredClone(this.state) } : DEFAULT_ANSWERS[name]) ||
      { value: null };
    if (plan.hold) return new Promise((resolve) => this.heldAnswers.push({ resolve }));
    return this.reply(plan);
  }

  reply(plan) {
    if ("error" in plan) return { ok: false, error: plan.error };
    return { ok: true, value: plan.value ?? null };
  }

  async run(args) {
    const key = args.join(" ");
    const plan = take(this.runs, key);
    if (!plan) return { ok: false, error: `no run scripted for "${key}"` };
    if ("error" in plan) return { ok: false, error: plan.error };
    this.state = { running: true, args: [...args], lines: [] };
    await this.print(plan.records || []);
    if (plan.hold) return new Promise((resolve) => this.heldRuns.push({ resolve }));
    const code = plan.code ?? 0;
    this.state.running = false;
    await this.emit("node-done", code);
    return { ok: true, value: code };
  }
}

function take(table, key) {
  const specs = table.get(key);
  if (!specs || specs.length === 0) return null;
  return specs.length > 1 ? specs.shift() : specs[0];
}

// Opens the page with the given fake native side. Options: clock (install a
// paused fake clock before the page loads), viewport, colorScheme ("light" or
// "dark", the desktop's style) and contrast ("more" when the desktop asks for it).
export async function openPage(browser, native, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 900, height: 760 },
    deviceScaleFactor: options.scale || 1,
    colorScheme: options.colorScheme || "light",
    contrast: options.contrast || "no-preference",
  });
  const page = await context.newPage();
  native.page = page;
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => { if (msg.type() === "error") problems.push(`console: ${msg.text()}`); });
  page.on("dialog", async (dialog) => {
    native.dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === "confirm" && !native.confirmAnswer) await dialog.dismiss();
    else await dialog.accept();
  });
  await page.exposeBinding("__native", (_source, kind, name, args) => native.handle(kind, name, args));
  await page.addInitScript(pageBridge);
  await page.route(`${ORIGIN}/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1) || "index.html";
    const catalog = /^i18n\/([A-Za-z-]+)\.js$/.exec(name);
    if (catalog) {
      const json = (options && options.catalogs && catalog[1] in options.catalogs) ?
        options.catalogs[catalog[1]] : pageCatalog(catalog[1]);
      if (json === null) return route.fulfill({ status: 404 });
      return route.fulfill({
        status: 200, headers: { "content-type": TYPES[".js"], "content-security-policy": CSP }, body: json,
      });
    }
    if (!["index.html", "app.js", "style.css"].includes(name)) return route.fulfill({ status: 404 });
    const body = await readFile(path.join(UI, name));
    await route.fulfill({
      status: 200,
      headers: { "content-type": TYPES[path.extname(name)], "content-security-policy": CSP },
      body,
    });
  });
  if (options.clock) {
    // Paused before the page exists, so that no page timer fires unasked.
    await page.clock.install({ time: new Date("2025-03-01T11:59:00Z") });
    await page.clock.pauseAt(new Date("2025-03-01T12:00:00Z"));
  }
  await page.goto(`${ORIGIN}/index.html`);
  return {
    page,
    native,
    problems,
    close: () => context.close(),
  };
}

// A page for one test: the test fails when the page logged errors, and the page
// closes after it.
export async function openForTest(t, browser, native, options) {
  const view = await openPage(browser, native, options);
  t.after(async () => {
    assert.deepEqual(view.problems, [], "the page logged errors");
    await view.close();
  });
  return view;
}

// Retries an assertion until it holds, for state that the page reaches
// through asynchronous answers and events.
export async function eventually(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((r) => setTimeout(r, 25));
    }
  }
}

// Reads the visible state of the page in one go, for compact assertions.
export async function screen(page) {
  return page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).classList.contains("hidden");
    const items = (id) => Array.from(document.querySelectorAll(`#${id} > li`)).map((li) => ({
      cls: li.className,
      icon: li.querySelector(".icon")?.textContent ?? "",
      label: li.querySelector("b")?.textContent ?? "",
      msg: li.querySelector(".msg")?.textContent ?? "",
      bar: li.querySelector(".bar:not(.hidden) .fill")?.style.width ?? null,
      text: li.textContent,
    }));
    const screenId = ["v-check", "v-install", "v-ready"].filter(shown);
    return {
      screen: screenId.join(","),
      reqs: items("reqs"),
      steps: items("steps"),
      choose: shown("choose"),
      blocked: shown("blocked") ? document.getElementById("blocked").textContent : null,
      installError: shown("install-error") ? document.getElementById("install-error").textContent : null,
      cancel: shown("b-cancel"),
      retry: shown("b-retry"),
      overall: document.getElementById("overall-bar").style.width,
      badge: shown("badge") ? { text: document.getElementById("badge").textContent, cls: document.getElementById("badge").className } : null,
      title: document.getElementById("ready-title").textContent,
      lead: document.getElementById("ready-lead").textContent,
      facts: Array.from(document.querySelectorAll("#facts dt")).map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
      login: document.getElementById("login").checked,
      toggle: document.getElementById("b-toggle").textContent,
      studio: shown("b-studio"),
      disabled: ["b-toggle", "b-reinstall", "b-uninstall"].filter((id) => document.getElementById(id).disabled),
      cards: Array.from(document.querySelectorAll(".card")).map((c) => ({
        profile: c.dataset.profile,
        cls: c.className,
        tag: c.querySelector(".tag")?.textContent ?? null,
        checked: c.querySelector("input").checked,
        inputDisabled: c.querySelector("input").disabled,
      })),
      logsOpen: document.getElementById("logs").open,
      log: document.getElementById("log-out").textContent,
      copyLabel: document.getElementById("b-copy-logs").textContent,
    };
  });
}

// Gives the page time to act on answers and events that are on their way,
// before a test checks that something did not happen.
export async function settle(page) {
  for (let i = 0; i < 5; i++) await page.evaluate(() => 0);
  await page.waitForTimeout(100);
}
