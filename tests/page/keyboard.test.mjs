// The whole flow with the keyboard alone: every step is reachable, the focus is always visible,
// and it moves to where the next action is.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { checkRows, summary, notInstalled, statusRecord, installRun, setupLog, engineLog } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// What has the focus, whether the browser shows it as keyboard focus, and whether a ring is drawn
// where the user looks: on the card around a card's hidden radio, on the switch's track.
function focusState(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const name = el.id ? `#${el.id}`
      : el.name ? `${el.name}=${el.value}`
        : `${el.tagName.toLowerCase()}:${el.textContent.trim().slice(0, 30)}`;
    const ringOn = el.closest(".card") || (el.matches(".switch input") ? el.nextElementSibling : el);
    const style = getComputedStyle(ringOn);
    const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
    return { name, visible: el.matches(":focus-visible"), ring };
  });
}

async function focusIs(page, name) {
  const state = await eventually(async () => {
    const s = await focusState(page);
    assert.equal(s.name, name);
    return s;
  });
  assert.ok(state.visible && state.ring, `the focus on ${name} shows`);
}

// Presses Tab (or Shift+Tab) until the focus reaches the element; every stop on the way shows it.
async function tabTo(page, name, back = false) {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const s = await focusState(page);
    assert.ok(s.visible && s.ring, `the focus on ${s.name} shows`);
    if (s.name === name) return;
  }
  assert.fail(`Tab never reached ${name}`);
}

const checked = async (page) => (await screen(page)).cards.filter((c) => c.checked).map((c) => c.profile);

test("install, cancel, retry, logs, start, stop and removal with the keyboard alone", async (t) => {
  const check = { code: 0, records: [...checkRows, summary({ recommended: "full" })] };
  const native = new FakeNative()
    .onRun("status", notInstalled,
      { records: [statusRecord({ profile: "full" })] },
      { records: [statusRecord({ profile: "full", running: true })] },
      { records: [statusRecord({ profile: "full" })] })
    .onRun("check", check)
    .onRun("install full", { hold: true })
    .onRun("start", { code: 0 })
    .onRun("stop", { code: 0 })
    .onRun("uninstall", { code: 0 })
    .answer("read_logs", { value: { setup: setupLog, engine: engineLog } });
  const { page } = await openForTest(t, browser, native, { clock: true });

  // The check's result puts the focus on the recommended choice; the arrows move the choice.
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await focusIs(page, "profile=full");
  await page.keyboard.press("ArrowRight");
  await focusIs(page, "profile=text");
  assert.deepEqual(await checked(page), ["text"]);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Space");
  assert.deepEqual(await checked(page), ["full"]);
  assert.match((await screen(page)).cards[0].cls, /\bselected\b/);

  // Install, cancel, install again: the focus follows the buttons that appear.
  await tabTo(page, "#b-install");
  await page.keyboard.press("Enter");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  await focusIs(page, "#b-cancel");
  await native.print(installRun.slice(0, 2));
  await page.keyboard.press("Enter");
  await eventually(() => assert.equal(native.callsOf("cancel_node").length, 1));
  await native.finish(1);
  await focusIs(page, "#b-retry");
  assert.equal((await screen(page)).installError, "Setup stopped.");
  await page.keyboard.press("Space");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  await focusIs(page, "#b-cancel");
  await native.finish(0, installRun);

  // The finished install shows the stopped engine, with the focus on its start button.
  await eventually(async () => assert.equal((await screen(page)).screen, "v-ready"));
  await focusIs(page, "#b-toggle");
  assert.equal((await screen(page)).toggle, "Start engine");

  // Logs: open them and copy them; the panel stays open.
  await tabTo(page, "summary:Logs");
  await page.keyboard.press("Enter");
  await eventually(async () => assert.match((await screen(page)).log, /^== setup log/));
  await tabTo(page, "#b-copy-logs");
  await page.keyboard.press("Enter");
  await eventually(() => assert.equal(native.copied.length, 1));
  assert.match(native.copied[0], /^Corvane logs \(.*\)\n\n== setup log[^]*engine 0\.9\.3 listening/);
  assert.equal((await screen(page)).logsOpen, true);

  // Start, then stop: the button keeps the focus and says what it does next.
  await tabTo(page, "#b-toggle", true);
  for (const [action, label] of [["start", "Stop engine"], ["stop", "Start engine"]]) {
    await page.keyboard.press("Space");
    await eventually(() => assert.equal(native.runArgs().at(-1), action));
    await native.idle();
    await page.clock.runFor(2500);
    await eventually(async () => assert.equal((await screen(page)).toggle, label));
    await focusIs(page, "#b-toggle");
  }

  // Removal: open the section, pick "keep", remove and confirm; the page checks the Mac again.
  await tabTo(page, "summary:Remove the engine");
  await page.keyboard.press("Enter");
  await tabTo(page, "rm=keep");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowUp");
  await tabTo(page, "#b-uninstall");
  await page.keyboard.press("Enter");
  await eventually(() => assert.equal(native.runArgs().at(-2), "uninstall"));
  assert.deepEqual(native.dialogs.map((d) => d.type), ["confirm"]);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  assert.deepEqual(native.runArgs(), ["status", "check", "install full", "install full", "status", "start", "status",
    "stop", "status", "uninstall", "check"]);
  await focusIs(page, "profile=full");
});

test("a blocked check puts the focus on the first failed row", async (t) => {
  const native = new FakeNative().onRun("status", notInstalled).onRun("check", {
    code: 0,
    records: [
      { step: "os", status: "done", label: "System", msg: "fine" },
      { step: "memory", status: "warn", label: "Memory", msg: "16 GB: text only" },
      { step: "chip", status: "error", label: "Chip", msg: "needs a newer chip" },
      { step: "disk", status: "error", label: "Disk", msg: "full" },
      summary({ blocking: true }),
    ],
  });
  const { page } = await openForTest(t, browser, native);
  await eventually(async () => assert.notEqual((await screen(page)).blocked, null));
  const focused = await eventually(async () => {
    const f = await page.evaluate(() => ({
      text: document.activeElement.textContent,
      visible: document.activeElement.matches(":focus-visible"),
    }));
    assert.match(f.text, /Chip/);
    return f;
  });
  assert.equal(focused.text, "✕Chip(failed)needs a newer chip");
  assert.ok(focused.visible);
});
