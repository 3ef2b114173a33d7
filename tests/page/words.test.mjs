// The words that name the computer and its desktop: macOS texts unless the native side says
// the page runs on Linux, and never a flash of the wrong ones.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { summary, notInstalled, statusRecord } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = (t, native, options) => openForTest(t, browser, native, options);

const MAC = {
  setupTitle: "Set up this Mac as a Corvane engine",
  setupLead: "The engine writes titles and makes images with AI models that run on this Mac. Setup takes care of everything; you only pick what this Mac should do.",
  checking: "Checking this Mac…",
  chooseTitle: "What should this Mac do?",
  textCardNeeds: "Downloads about 9 GB · any Mac with 16 GB",
  installButton: "Set up this Mac",
  installLead: "You can keep using your Mac. If you close the app or lose the connection, start again: finished downloads are kept.",
  readyTitle: "This Mac is a Corvane engine",
  readyLead: "The engine runs in the background. Close this window any time: Corvane stays in the menu bar (✦).",
  loginLabel: "Launch Corvane at login (it lives in the menu bar)",
  removeAllNote: "Engine, models, settings, keys, cluster login, generated images, logs, and this app. Nothing of Corvane stays on this Mac.",
  blocked: "This Mac can't run the engine: see the items marked ✕ above.",
  runningTitle: "This Mac is a Corvane engine",
  developerLead: "This Mac already runs the engine from a developer setup; this app only shows its status.",
  removeKeep: "Remove the engine from this Mac? Downloaded models are kept.",
  removeAll: "Delete EVERYTHING Corvane from this Mac (engine, models, settings, outputs, logs and this app)? This cannot be undone.",
};

const LINUX = {
  setupTitle: "Set up this computer as a Corvane engine",
  setupLead: "The engine writes titles and makes images with AI models that run on this computer. Setup takes care of everything; you only pick what this computer should do.",
  checking: "Checking this computer…",
  chooseTitle: "What should this computer do?",
  textCardNeeds: "Downloads about 9 GB · any computer with 16 GB",
  installButton: "Set up this computer",
  installLead: "You can keep using your computer. If you close the app or lose the connection, start again: finished downloads are kept.",
  readyTitle: "This computer is a Corvane engine",
  readyLead: "The engine runs in the background. Close this window any time: Corvane stays in the system tray (✦).",
  loginLabel: "Launch Corvane at login (it lives in the system tray)",
  removeAllNote: "Engine, models, settings, keys, cluster login, generated images, logs, and this app. Nothing of Corvane stays on this computer.",
  blocked: "This computer can't run the engine: see the items marked ✕ above.",
  runningTitle: "This computer is a Corvane engine",
  developerLead: "This computer already runs the engine from a developer setup; this app only shows its status.",
  removeKeep: "Remove the engine from this computer? Downloaded models are kept.",
  removeAll: "Delete EVERYTHING Corvane from this computer (engine, models, settings, outputs, logs and this app)? This cannot be undone.",
};

// The fixed texts of the markup as the page shows them, and all of its text.
function fixedTexts(page) {
  return page.evaluate(() => {
    const q = (selector) => document.querySelector(selector).textContent.trim();
    return {
      setupTitle: q("#v-check h1"),
      setupLead: q("#v-check .lead"),
      checking: q("#reqs li"),
      chooseTitle: q("#choose h2"),
      textCardNeeds: q('.card[data-profile="text"] small'),
      installButton: q("#b-install"),
      installLead: q("#v-install .lead"),
      readyTitle: q("#ready-title"),
      readyLead: q("#ready-lead"),
      loginLabel: q(".switch"),
      removeAllNote: q('input[name="rm"][value="all"] + span small'),
      all: document.body.textContent,
    };
  });
}

// Every text of the page that names the computer or its desktop, reached through the screens
// that show them, with the given answer of app_info.
async function pageWords(t, info) {
  const first = new FakeNative()
    .answer("app_info", info)
    .onRun("status", notInstalled)
    .onRun("check", { hold: true });
  const one = await open(t, first);
  await eventually(() => assert.equal(first.heldRuns.length, 1));
  const { all, ...fixed } = await fixedTexts(one.page);
  await first.finish(0, [summary({ blocking: true })]);
  const blocked = await eventually(async () => {
    const s = await screen(one.page);
    assert.notEqual(s.blocked, null);
    return s.blocked;
  });

  const second = new FakeNative()
    .answer("app_info", info)
    .onRun("status",
      { records: [statusRecord({ running: true })] },
      { records: [statusRecord({ developer_install: "/home/dev/corvane" })] });
  second.confirmAnswer = false;
  const two = await open(t, second, { clock: true });
  const runningTitle = await eventually(async () => {
    const s = await screen(two.page);
    assert.equal(s.screen, "v-ready");
    return s.title;
  });
  await two.page.click("details.remove > summary");
  await two.page.click("#b-uninstall");
  await two.page.click('input[name="rm"][value="all"]');
  await two.page.click("#b-uninstall");
  await eventually(() => assert.equal(second.dialogs.length, 2));
  await second.idle();
  await two.page.clock.runFor(10000);
  const developerLead = await eventually(async () => {
    const s = await screen(two.page);
    assert.deepEqual(s.disabled, ["b-toggle", "b-reinstall", "b-uninstall"]);
    return s.lead;
  });
  const [keep, everything] = second.dialogs.map((d) => d.message);
  return {
    words: { ...fixed, blocked, runningTitle, developerLead, removeKeep: keep, removeAll: everything },
    all,
  };
}

test("the page speaks of the computer and its desktop as its platform does", async (t) => {
  const cases = [
    { name: "linux", info: { value: { version: "1.4.0", launch_at_login: false, platform: "linux" } }, words: LINUX },
    { name: "macos", info: { value: { version: "1.4.0", launch_at_login: false, platform: "macos" } }, words: MAC },
    { name: "no platform member", info: { value: { version: "1.4.0", launch_at_login: true } }, words: MAC },
    { name: "unknown platform", info: { value: { platform: "<b>haiku</b>" } }, words: MAC },
    { name: "app_info fails", info: { error: "poisoned lock: another task failed inside" }, words: MAC },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { words, all } = await pageWords(t, c.info);
      assert.deepEqual(words, c.words);
      if (c.words === LINUX) assert.doesNotMatch(all, /\bMac\b|menu bar|Dock/);
    });
  }
});

test("the first screen waits for the platform's words, but not for long", async (t) => {
  const holding = () => new FakeNative()
    .answer("app_info", { hold: true })
    .onRun("status", notInstalled)
    .onRun("check", { hold: true });
  const hidden = (page) => page.evaluate(() => getComputedStyle(document.querySelector("main")).visibility === "hidden");

  await t.test("the answer comes", async (t) => {
    const native = holding();
    const { page } = await open(t, native, { clock: true });
    await eventually(() => assert.equal(native.heldAnswers.length, 1));
    assert.equal(await hidden(page), true, "nothing shows before the words are known");
    assert.equal(native.callsOf("node_state").length, 0);
    native.release({ value: { platform: "linux" } });
    await eventually(() => assert.equal(native.heldRuns.length, 1));
    assert.equal(await hidden(page), false);
    assert.equal((await fixedTexts(page)).setupTitle, LINUX.setupTitle);
  });

  await t.test("no answer within a second", async (t) => {
    const native = holding();
    const { page } = await open(t, native, { clock: true });
    await eventually(() => assert.equal(native.heldAnswers.length, 1));
    await page.clock.runFor(999);
    assert.equal(await hidden(page), true);
    await page.clock.runFor(1);
    await eventually(() => assert.equal(native.heldRuns.length, 1));
    assert.equal(await hidden(page), false);
    assert.equal((await fixedTexts(page)).setupTitle, MAC.setupTitle);
    native.release({ value: { platform: "linux" } }); // too late: the words do not change under the user
    await native.idle();
    assert.equal((await fixedTexts(page)).checking, MAC.checking);
  });
});
