// The one run slot the page shares with its own overlapping clicks and timers and with the
// app's engine sync: a refused run, a slot that is busy when the page looks, and a reload
// that finds a run going.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { statusRecord, installRun } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = (t, native, options) => openForTest(t, browser, native, options);
const BUSY = { error: "another setup step is still running" };
const WAIT_MSG = "This screen continues by itself when it finishes.";

async function onScreen(page, id) {
  return eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, id);
    return s;
  });
}

const enables = (native) => native.callsOf("autostart").filter((c) => c.args.enable === true);

test("a refused status look leaves the records of the install in progress to the install", async (t) => {
  // Start, then Repair before the refresh that follows the start: that refresh is refused
  // while the install runs.
  const native = new FakeNative()
    .onRun("status", { records: [statusRecord()] }, BUSY, { records: [statusRecord({ running: true })] })
    .onRun("start", { records: [], code: 0 })
    .onRun("install text", { hold: true });
  const { page } = await open(t, native, { clock: true });
  await onScreen(page, "v-ready");
  await native.idle();
  await page.click("#b-toggle");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "start"]));
  await native.idle();
  await page.click("#b-reinstall");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  await native.print(installRun.slice(0, 3));

  await page.clock.runFor(2500);
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "start", "install text", "status"]));
  await native.idle();
  await native.finish(0, installRun.slice(3));

  const s = await onScreen(page, "v-ready");
  assert.equal(s.installError, null);
  assert.equal(s.badge.text, "running");
  assert.equal(enables(native).length, 1, "launch at login is turned on");
  assert.deepEqual(native.runArgs(), ["status", "start", "install text", "status", "status"]);
});

test("a refused click leaves the records of the status look in progress to that look", async (t) => {
  const native = new FakeNative()
    .onRun("status", { records: [statusRecord()] }, { hold: true })
    .onRun("start", BUSY);
  const { page } = await open(t, native, { clock: true });
  await onScreen(page, "v-ready");
  await native.idle();
  await page.clock.runFor(10000);
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  await page.click("#b-toggle");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "status", "start"]));
  await native.idle();
  await native.finish(0, [statusRecord({ version: "0.9.4" })]);

  await eventually(async () => assert.deepEqual((await screen(page)).facts[2], ["Version", "0.9.4"]));
  await native.idle();
  assert.equal((await screen(page)).screen, "v-ready");
  assert.deepEqual(native.runArgs(), ["status", "status", "start"], "an installed engine is not checked for");
});

test("a status look that finds the slot busy looks again every 5 s until it gets an answer", async (t) => {
  const cases = [
    { name: "a setup still running elsewhere", first: { records: [statusRecord({ setup_running: true })] } },
    { name: "the first look at page start", first: BUSY },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const native = new FakeNative().onRun("status", c.first, BUSY, BUSY, { records: [statusRecord()] });
      const { page } = await open(t, native, { clock: true });
      await eventually(() => assert.deepEqual(native.runArgs(), ["status"]));
      for (let looks = 2; looks <= 4; looks++) {
        await native.idle();
        assert.notEqual((await screen(page)).screen, "v-ready");
        await page.clock.runFor(4900);
        await settle(page);
        assert.equal(native.runArgs().length, looks - 1, "not before 5 s");
        await page.clock.runFor(100);
        await eventually(() => assert.equal(native.runArgs().length, looks));
      }
      await onScreen(page, "v-ready");
    });
  }
});

test("a reload that finds a run other than an install waits on screen 2, then goes by the status", async (t) => {
  // The engine sync sends no events: its end is seen by asking again. The page's own runs end
  // with "node-done".
  const oldInstall = installRun.map((r) => JSON.stringify(r));
  const cases = [
    { name: "engine sync, with the lines of an earlier install", args: ["update"], lines: oldInstall, end: "looks",
      label: "The engine is being updated" },
    { name: "engine sync, no lines", args: ["update"], lines: [], end: "looks", label: "The engine is being updated" },
    { name: "status", args: ["status"], lines: [JSON.stringify(statusRecord())], end: "done", label: "A setup step is still running" },
    { name: "start", args: ["start"], lines: [], end: "done", label: "A setup step is still running" },
    { name: "check", args: ["check"], lines: ['{"step":"os","status":"done"}'], end: "done", label: "A setup step is still running" },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const busy = { value: { running: true, args: c.args, lines: c.lines } };
      const free = { value: { running: false, args: c.args, lines: c.lines } };
      const native = new FakeNative()
        .answer("node_state", busy, busy, busy, free)
        .onRun("status", { records: [statusRecord()] });
      const { page } = await open(t, native, { clock: true });
      let s = await onScreen(page, "v-install");
      await native.idle();
      s = await screen(page);
      assert.deepEqual(s.steps.map((x) => [x.cls, x.icon, x.label, x.msg]), [["running", "…", c.label, WAIT_MSG]]);
      assert.equal(s.cancel, false);
      assert.equal(s.retry, false);
      assert.equal(s.installError, null);
      assert.deepEqual(native.runArgs(), []);

      if (c.end === "done") {
        await native.emit("node-done", 0);
      } else {
        await page.clock.runFor(10000); // two looks: still busy
        await native.idle();
        assert.deepEqual(native.runArgs(), []);
        assert.equal((await screen(page)).screen, "v-install");
        await page.clock.runFor(10000); // two looks: free
      }
      s = await onScreen(page, "v-ready");
      assert.deepEqual(native.runArgs(), ["status"]);
      assert.equal(enables(native).length, 0, "launch at login is left alone");
      assert.equal(s.badge.text, "stopped");
    });
  }
});

test("a re-attached install is a success only with its own exit code 0", async (t) => {
  // The install printed "finished" before the page attached. Its end is then seen only by
  // asking again, without an exit code: the status decides where the page goes.
  const lines = installRun.map((r) => JSON.stringify(r));
  const busy = { value: { running: true, args: ["install", "text"], lines } };
  const free = { value: { running: false, args: ["install", "text"], lines } };
  const native = new FakeNative()
    .answer("node_state", busy, busy, free)
    .onRun("status", { records: [statusRecord()] });
  const { page } = await open(t, native, { clock: true });
  await eventually(async () => assert.equal((await screen(page)).overall, "100%"));
  assert.equal((await screen(page)).cancel, true);

  for (let look = 0; look < 3; look++) {
    await page.clock.runFor(5000);
    await native.idle();
  }
  const s = await onScreen(page, "v-ready");
  assert.equal(enables(native).length, 0, "no exit code, no success");
  assert.equal(s.installError, null);
  assert.deepEqual(native.runArgs(), ["status"]);
});
