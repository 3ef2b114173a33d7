// Removing the engine, or everything, from screen 3.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { summary, statusRecord } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const KEEP_QUESTION = "Remove the engine from this Mac? Downloaded models are kept.";
const ALL_QUESTION =
  "Delete EVERYTHING Corvane from this Mac (engine, models, settings, outputs, logs and this app)? This cannot be undone.";

// A page on screen 3 for a stopped engine, with the removal section open and
// the given choice made.
async function readyToRemove(t, choice, native) {
  native.onRun("status", { records: [statusRecord()] });
  native.onRun("check", { records: [summary()], code: 0 });
  const view = await openForTest(t, browser, native);
  const { page } = view;
  await eventually(async () => assert.equal((await screen(page)).screen, "v-ready"));
  await eventually(async () => assert.equal((await screen(page)).badge?.text, "stopped"));
  await page.click("details.remove > summary");
  await page.click(`input[name="rm"][value="${choice}"]`);
  return page;
}

test("removal: what runs, what is asked and where the page goes", async (t) => {
  const cases = [
    { name: "keep", choice: "keep", run: "uninstall", code: 0, question: KEEP_QUESTION, then: "check" },
    { name: "keep that fails", choice: "keep", run: "uninstall", code: 1, question: KEEP_QUESTION, then: "check" },
    { name: "all that fails", choice: "all", run: "uninstall --all", code: 4, question: ALL_QUESTION, then: "check" },
    { name: "all", choice: "all", run: "uninstall --all", code: 0, question: ALL_QUESTION, then: "quit" },
    { name: "all, quit refused", choice: "all", run: "uninstall --all", code: 0, question: ALL_QUESTION, then: "quit",
      quit: { error: "not an app bundle: /usr/local/bin" }, alert: "not an app bundle: /usr/local/bin" },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const native = new FakeNative().onRun(c.run, { records: [{ step: "uninstall", status: "done" }], code: c.code });
      if (c.quit) native.answer("remove_app_and_quit", c.quit);
      const page = await readyToRemove(t, c.choice, native);
      await page.click("#b-uninstall");
      await eventually(() => assert.deepEqual(native.runArgs().slice(0, 2), ["status", c.run]));
      await native.idle();

      const s = await screen(page);
      assert.equal(native.dialogs[0].type, "confirm");
      assert.equal(native.dialogs[0].message, c.question);
      assert.equal(s.logsOpen, true, "the logs panel opened to follow the removal");
      await eventually(() => assert.ok(native.callsOf("read_logs").length >= 1));
      if (c.then === "check") {
        await eventually(() => assert.deepEqual(native.runArgs(), ["status", c.run, "check"]));
        const after = await screen(page);
        assert.equal(after.screen, "v-check");
        assert.equal(after.badge, null);
        assert.equal(after.choose, true, "a fresh check offers the profiles");
        assert.equal(native.callsOf("remove_app_and_quit").length, 0);
      } else {
        await eventually(() => assert.equal(native.callsOf("remove_app_and_quit").length, 1));
        await native.idle();
        assert.deepEqual(native.runArgs(), ["status", c.run]);
        const alerts = native.dialogs.filter((d) => d.type === "alert").map((d) => d.message);
        assert.deepEqual(alerts, c.alert ? [c.alert] : []);
        assert.equal((await screen(page)).screen, "v-ready", "the page stays");
      }
    });
  }
});

test("a declined confirmation removes nothing", async (t) => {
  const native = new FakeNative();
  native.confirmAnswer = false;
  const page = await readyToRemove(t, "all", native);
  await page.click("#b-uninstall");
  await eventually(() => assert.equal(native.dialogs.length, 1));
  await settle(page);
  assert.deepEqual(native.runArgs(), ["status"]);
  const s = await screen(page);
  assert.equal(s.logsOpen, false);
  assert.equal(s.screen, "v-ready");
});

test("a removal that cannot start changes nothing", async (t) => {
  const native = new FakeNative().onRun("uninstall", { error: "another setup step is still running" });
  const page = await readyToRemove(t, "keep", native);
  await page.click("#b-uninstall");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "uninstall"]));
  await settle(page);
  const s = await screen(page);
  assert.equal(s.screen, "v-ready");
  assert.deepEqual(s.badge, { text: "stopped", cls: "badge off" });
  assert.equal(native.callsOf("remove_app_and_quit").length, 0);
});
