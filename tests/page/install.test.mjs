// Screen 2: the install with its step list and overall bar, its end, cancel,
// retry, and following an install after the page was reloaded.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { summary, notInstalled, statusRecord, installRun } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = (t, native, options) => openForTest(t, browser, native, options);

// A page on screen 2 with "install <profile>" held open by the native side.
async function installing(t, profile = "text", native = new FakeNative()) {
  native
    .onRun("status", notInstalled)
    .onRun("check", { records: [summary({ recommended: profile })], code: 0 })
    .onRun(`install ${profile}`, { hold: true });
  const view = await open(t, native);
  await eventually(async () => assert.equal((await screen(view.page)).choose, true));
  await view.page.click("#b-install");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  return view;
}

const stepsOf = (s) => s.steps.map((x) => [x.cls, x.icon, x.label, x.msg, x.bar]);

test("the step list and the overall bar follow the records", async (t) => {
  const { page, native } = await installing(t);
  let s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.steps.length, 6);
    return s;
  });
  assert.equal(s.screen, "v-install");
  assert.equal(s.cancel, true);
  assert.equal(s.retry, false);
  assert.deepEqual(stepsOf(s), [
    ["waiting", "○", "Installer tool", "Waiting", null],
    ["waiting", "○", "Engine", "Waiting", null],
    ["waiting", "○", "Python and AI libraries", "Waiting", null],
    ["waiting", "○", "Engine key", "Waiting", null],
    ["waiting", "○", "AI models", "Waiting", null],
    ["waiting", "○", "Background service", "Waiting", null],
  ]);
  assert.equal(s.overall, "0%");

  // A running step shows its bar from its first percentage on, 0 included; one without
  // a percentage has none.
  await native.print([
    { step: "tools", status: "running", msg: "Starting", pct: 0 },
    { step: "engine", status: "running", msg: "Unpacking" },
  ]);
  await eventually(async () => assert.deepEqual(stepsOf(await screen(page)).slice(0, 2), [
    ["running", "…", "Installer tool", "Starting", "0%"],
    ["running", "…", "Engine", "Unpacking", null],
  ]));

  // Records in order, with the expected overall bar after each: weights are
  // tools 3, engine 2, python 20, secrets 1, models 64, service 10.
  const steps = [
    [{ step: "tools", status: "running", msg: "Fetching", pct: 50 }, "2%"], // 1.5 rounds up
    [{ step: "tools", status: "running", msg: "Still fetching" }, "2%"], // keeps its 50
    [{ step: "finished", status: "done", msg: "not a step" }, "2%"],
    [{ step: "tools", status: "done", msg: "Ready" }, "3%"],
    [{ step: "engine", status: "done", msg: "Unpacked", pct: 100 }, "5%"],
    [{ step: "python", status: "error", msg: "pip failed", pct: 45 }, "14%"], // 5 + 9
  ];
  for (const [record, overall] of steps) {
    await native.print([record]);
    await eventually(async () => assert.equal((await screen(page)).overall, overall, JSON.stringify(record)));
  }
  s = await screen(page);
  assert.deepEqual(stepsOf(s).slice(0, 4), [
    ["done", "✓", "Installer tool", "Ready", null],
    ["done", "✓", "Engine", "Unpacked", null],
    ["error", "✕", "Python and AI libraries", "pip failed", null],
    ["waiting", "○", "Engine key", "Waiting", null],
  ]);

  // A running step with a percentage has its own bar.
  await native.print([{ step: "python", status: "running", msg: "Installing", pct: 30 }]);
  await eventually(async () => assert.deepEqual(stepsOf(await screen(page))[2],
    ["running", "…", "Python and AI libraries", "Installing", "30%"]));

  await native.print(installRun);
  await eventually(async () => assert.equal((await screen(page)).overall, "100%"));
  assert.ok((await screen(page)).steps.every((x) => x.cls === "done" && x.icon === "✓"));
});

test("the models step tells size, speed and minutes left", async (t) => {
  const { page, native } = await installing(t);
  const base = { step: "models", status: "running", msg: "Downloading models", pct: 10 };
  const cases = [
    [{ done_gb: 4.5, total_gb: 9, mb_s: 38.2, eta_s: 125 }, "Downloading models: 4.5 of 9 GB · 38.2 MB/s · about 2 min left"],
    [{ done_gb: 1, total_gb: 42, mb_s: 12, eta_s: 90 }, "Downloading models: 1 of 42 GB · 12 MB/s · about 2 min left"],
    [{ done_gb: 8.9, total_gb: 9, mb_s: 50, eta_s: 89 }, "Downloading models: 8.9 of 9 GB · 50 MB/s · about 1 min left"],
    [{ done_gb: 9, total_gb: 9, mb_s: 50, eta_s: 0 }, "Downloading models: 9 of 9 GB · 50 MB/s · about 1 min left"],
    [{ done_gb: 2, total_gb: 9, mb_s: 0, eta_s: 3600 }, "Downloading models: 2 of 9 GB · about 60 min left"],
    [{ done_gb: 2, total_gb: 9 }, "Downloading models: 2 of 9 GB"],
    [{ done_gb: 2, total_gb: 0, mb_s: 10, eta_s: 60 }, "Downloading models"],
    [{ mb_s: 10, eta_s: 60 }, "Downloading models"],
  ];
  for (const [fields, expected] of cases) {
    await native.print([{ ...base, ...fields }]);
    await eventually(async () => assert.equal((await screen(page)).steps[4].msg, expected, JSON.stringify(fields)));
  }
});

test("a finished install turns on launch at login, refreshes the status and hands over to the studio settings", async (t) => {
  const { page, native } = await installing(t);
  native.onRun("status", { records: [statusRecord({ running: true })] });
  native.answer("autostart", { error: "launch agent refused" });
  native.answer("open_studio", { value: null });
  await native.finish(0, installRun);

  await eventually(() => assert.equal(native.callsOf("open_studio").length, 1));
  await native.idle();
  const after = native.calls.filter((c) => ["autostart", "run_node", "open_studio"].includes(c.name)).slice(-3);
  // The studio answer arrives before the studio replaces the page: nothing may follow it, or a
  // second open_studio would take the window from /settings/engine back to the studio's home.
  assert.deepEqual(after.map((c) => [c.name, c.args]), [
    ["autostart", { enable: true }],
    ["run_node", { args: ["status"] }],
    ["open_studio", { path: "/settings/engine" }],
  ]);
  assert.equal(native.callsOf("open_studio").length, 1);
  assert.equal((await screen(page)).installError, null);
});

test("a finished install with a stopped engine opens the studio home", async (t) => {
  const { native } = await installing(t);
  native.onRun("status", { records: [statusRecord({ running: false })] });
  native.answer("open_studio", { value: null });
  await native.finish(0, installRun);
  await eventually(() => assert.equal(native.callsOf("open_studio").length, 1));
  assert.deepEqual(native.callsOf("open_studio")[0].args, {});
});

test("after a finished install whose studio cannot open, screen 3 stays", async (t) => {
  const { page, native } = await installing(t);
  native.onRun("status", { records: [statusRecord({ running: true })] });
  await native.finish(0, installRun);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, "v-ready");
    return s;
  });
  await eventually(() => assert.equal(native.callsOf("open_studio").length, 2));
  assert.deepEqual(s.badge, { text: "running", cls: "badge on" });
});

test("an install that ends without success shows why and offers a retry", async (t) => {
  const cases = [
    { name: "exit 0 without finished", code: 0, records: [{ step: "service", status: "done" }], error: "Setup stopped." },
    { name: "exit 1, last error wins", code: 1, records: [
      { step: "python", status: "error", msg: "first failure" },
      { step: "models", status: "error", msg: "Download failed: disk full" },
      { step: "models", status: "warn", msg: "cleaning up" },
    ], error: "Download failed: disk full" },
    { name: "finished but exit 2", code: 2, records: [{ step: "finished", status: "done" }], error: "Setup stopped." },
    { name: "killed, an error without msg", code: -1, records: [{ step: "engine", status: "error" }], error: "" },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, native } = await installing(t, "full");
      await native.finish(c.code, c.records);
      const s = await eventually(async () => {
        const s = await screen(page);
        assert.notEqual(s.installError, null);
        return s;
      });
      assert.equal(s.installError, c.error);
      assert.equal(s.retry, true);
      assert.equal(s.cancel, false);
      assert.equal(s.screen, "v-install");
      assert.equal(native.callsOf("autostart").length, 0);

      // Try again installs the same profile from a clean list.
      native.onRun("install full", { hold: true });
      await page.click("#b-retry");
      const again = await eventually(async () => {
        const s = await screen(page);
        assert.equal(s.installError, null);
        return s;
      });
      assert.equal(again.retry, false);
      assert.equal(again.cancel, true);
      assert.ok(again.steps.every((x) => x.cls === "waiting"));
      await eventually(() => assert.deepEqual(native.runArgs().slice(-2), ["install full", "install full"]));
    });
  }
});

test("cancel asks the native side to stop the run, and the end shows as stopped", async (t) => {
  const { page, native } = await installing(t);
  await native.print([{ step: "tools", status: "running", msg: "Fetching", pct: 20 }]);
  await page.click("#b-cancel");
  await eventually(() => assert.equal(native.callsOf("cancel_node").length, 1));
  assert.deepEqual(native.callsOf("cancel_node")[0].args, {});
  assert.equal((await screen(page)).installError, null, "cancel alone changes nothing on screen");

  await native.finish(-1);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.installError, "Setup stopped.");
    return s;
  });
  assert.equal(s.retry, true);
  assert.equal(s.steps[0].msg, "Fetching");
});

test("an install that cannot start stays on screen 2 without an error box", async (t) => {
  const native = new FakeNative()
    .onRun("status", notInstalled)
    .onRun("check", { records: [summary({ recommended: "text" })], code: 0 })
    .onRun("install text", { error: "another setup step is still running" });
  const { page } = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await page.click("#b-install");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "check", "install text"]));
  await settle(page);
  const s = await screen(page);
  assert.equal(s.screen, "v-install");
  assert.equal(s.installError, null);
  // Nothing of this page runs, so there is nothing to cancel; the user can try again.
  assert.equal(s.cancel, false);
  assert.equal(s.retry, true);
});

test("a reload during an install shows the steps so far and follows the run to its end", async (t) => {
  const { page, native } = await installing(t, "full");
  await native.print(installRun.slice(0, 5));
  await page.reload();

  let s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.steps[3]?.cls, "done");
    return s;
  });
  assert.equal(s.screen, "v-install");
  assert.deepEqual(s.steps.map((x) => x.cls), ["done", "done", "done", "done", "waiting", "waiting"]);
  assert.equal(s.overall, "26%");
  assert.equal(s.cancel, true);

  await native.print([installRun[5]]);
  await eventually(async () => assert.equal((await screen(page)).steps[4].cls, "running"));

  native.onRun("status", { records: [statusRecord({ running: true, profile: "full" })] });
  await native.finish(0, installRun.slice(6));
  await eventually(() => assert.equal(native.callsOf("open_studio").length, 2));
  s = await screen(page);
  assert.equal(s.overall, "100%");
  assert.deepEqual(native.callsOf("autostart")[0].args, { enable: true });
});

test("a run that ends or prints while the page asks for it is still noticed", async (t) => {
  const native = new FakeNative().answer("node_state", { hold: true });
  const { page } = await open(t, native);
  await eventually(() => assert.equal(native.heldAnswers.length, 1));

  // While node_state is on its way, the run prints its last line and ends.
  await native.emit("node-line", JSON.stringify({ step: "service", status: "done", msg: "Started" }));
  await native.emit("node-line", JSON.stringify({ step: "finished", status: "done" }));
  await native.emit("node-done", 0);
  native.onRun("status", { records: [statusRecord({ running: false })] });
  native.release({
    value: {
      running: true,
      args: ["install", "text"],
      lines: installRun.slice(0, 7).map((r) => JSON.stringify(r)),
    },
  });

  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, "v-ready");
    return s;
  });
  assert.deepEqual(native.callsOf("autostart")[0].args, { enable: true });
  assert.deepEqual(native.runArgs(), ["status"]);
  assert.equal(s.badge.text, "stopped");
});
