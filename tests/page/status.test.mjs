// Screen 3 and the status run that decides which screen the page shows.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { summary, statusRecord } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = (t, native, options) => openForTest(t, browser, native, options);

async function onScreen(page, id) {
  return eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, id);
    return s;
  });
}

// A page whose first status run answers the given record, on screen 3.
async function ready(t, record, native = new FakeNative(), options) {
  native.onRun("status", { records: [record] });
  const view = await open(t, native, options);
  const s = await onScreen(view.page, "v-ready");
  await eventually(() => assert.ok(native.callsOf("autostart").length >= 1));
  await native.idle();
  return { ...view, s: await screen(view.page) };
}

test("the status decides the first screen", async (t) => {
  const cases = [
    { name: "not installed", records: [statusRecord({ installed: false })], runs: ["status", "check"], screen: "v-check" },
    { name: "no status record", records: [{ step: "other" }, "not json"], runs: ["status", "check"], screen: "v-check" },
    { name: "running, studio opens", records: [statusRecord({ running: true })], studio: { value: null }, runs: ["status"], screen: "v-check", studioCalls: 1 },
    { name: "running, studio unreachable", records: [statusRecord({ running: true })], runs: ["status"], screen: "v-ready", studioCalls: 1 },
    { name: "stopped", records: [statusRecord()], runs: ["status"], screen: "v-ready", studioCalls: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const native = new FakeNative()
        .onRun("status", { records: c.records })
        .onRun("check", { records: [summary()], code: 0 });
      if (c.studio) native.answer("open_studio", c.studio);
      const { page } = await open(t, native);
      const studioCalls = () => {
        if (c.studioCalls === undefined) return;
        assert.deepEqual(native.callsOf("open_studio").map((x) => x.args),
          Array(c.studioCalls).fill({ path: "/settings/engine" }));
      };
      await eventually(async () => {
        assert.deepEqual(native.runArgs(), c.runs);
        assert.equal((await screen(page)).screen, c.screen);
        studioCalls();
      });
      await native.idle();
      const s = await screen(page);
      assert.equal(s.screen, c.screen);
      assert.deepEqual(native.runArgs(), c.runs);
      studioCalls();
      if (c.name === "running, studio opens") assert.equal(s.badge, null, "screen 3 never showed");
    });
  }
});

test("a setup still running elsewhere shows on screen 2 and is looked at every 5 s", async (t) => {
  const native = new FakeNative()
    .onRun("status",
      { records: [statusRecord({ setup_running: true })] },
      { records: [statusRecord({ setup_running: true })] },
      { records: [statusRecord()] });
  const { page } = await open(t, native, { clock: true });
  const s = await onScreen(page, "v-install");
  assert.deepEqual(s.steps.map((x) => [x.cls, x.icon, x.label, x.msg]), [[
    "running", "…", "Setup is still running",
    "It started before the app restarted. This screen continues by itself when it finishes.",
  ]]);
  assert.equal(s.cancel, false);
  assert.equal(s.retry, false);

  await page.clock.runFor(4900);
  await settle(page);
  assert.deepEqual(native.runArgs(), ["status"]);
  await page.clock.runFor(100);
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "status"]));
  await native.idle();
  await page.clock.runFor(5000);
  await onScreen(page, "v-ready");
});

test("the facts describe the engine", async (t) => {
  const cases = [
    {
      name: "stopped, text only",
      record: statusRecord(),
      facts: [["Engine", "Stopped"], ["Does", "Text only"], ["Version", "0.9.3"], ["Memory", "64 GB · 42% in use"]],
    },
    {
      name: "running, text and images, at work",
      record: statusRecord({ running: true, profile: "full", ram_percent: 0, image_model: "corvane-image-xl", current_tool: "titles", current_progress: 0.5 }),
      facts: [["Engine", "Running"], ["Does", "Text and images"], ["Version", "0.9.3"], ["Memory", "64 GB"],
        ["Text model", "corvane-text-8b"], ["Image model", "corvane-image-xl"], ["Working on", "titles (50%)"]],
    },
    {
      name: "running, text only, tool without progress, no planner",
      record: statusRecord({ running: true, planner: "", image_model: "ignored", current_tool: "tags", ram_percent: undefined }),
      facts: [["Engine", "Running"], ["Does", "Text only"], ["Version", "0.9.3"], ["Memory", "64 GB"],
        ["Text model", "—"], ["Image model", "— (text only)"], ["Working on", "tags (0%)"]],
    },
    {
      name: "running, idle, no image model",
      record: statusRecord({ running: true, profile: "full", image_model: "", ram_percent: 12.5 }),
      facts: [["Engine", "Running"], ["Does", "Text and images"], ["Version", "0.9.3"], ["Memory", "64 GB · 13% in use"],
        ["Text model", "corvane-text-8b"], ["Image model", "—"], ["Working on", "Nothing right now"]],
    },
    {
      name: "unknown profile, no version",
      record: statusRecord({ profile: "turbo", version: "" }),
      facts: [["Engine", "Stopped"], ["Does", "—"], ["Version", "—"], ["Memory", "64 GB · 42% in use"]],
    },
    {
      name: "developer setup",
      record: statusRecord({ profile: undefined, version: undefined, developer_install: "/home/dev/src/corvane" }),
      facts: [["Engine", "Stopped"], ["Does", "Everything (developer setup)"], ["Version", "developer checkout"],
        ["Memory", "64 GB · 42% in use"], ["Installed from", "/home/dev/src/corvane"]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { s } = await ready(t, c.record);
      assert.deepEqual(s.facts, c.facts);
    });
  }
});

test("screen 3 for a stopped and for a running engine", async (t) => {
  await t.test("stopped", async (t) => {
    const { s } = await ready(t, statusRecord());
    assert.deepEqual(s.badge, { text: "stopped", cls: "badge off" });
    assert.equal(s.title, "The engine is stopped");
    assert.equal(s.toggle, "Start engine");
    assert.equal(s.studio, false);
    assert.deepEqual(s.disabled, []);
    assert.equal(s.lead, "The engine runs in the background. Close this window any time: Corvane stays in the menu bar (✦).");
  });
  await t.test("running, studio unreachable", async (t) => {
    const { s } = await ready(t, statusRecord({ running: true }));
    assert.deepEqual(s.badge, { text: "running", cls: "badge on" });
    assert.equal(s.title, "This Mac is a Corvane engine");
    assert.equal(s.toggle, "Stop engine");
    assert.equal(s.studio, true);
  });
  await t.test("developer setup is read-only", async (t) => {
    const { s } = await ready(t, statusRecord({ running: true, developer_install: "/opt/dev" }));
    assert.deepEqual(s.disabled, ["b-toggle", "b-reinstall", "b-uninstall"]);
    assert.equal(s.lead, "This Mac already runs the engine from a developer setup; this app only shows its status.");
  });
});

test("the launch-at-login switch shows and sets the registration", async (t) => {
  const native = new FakeNative().answer("autostart",
    { value: true },             // the query when screen 3 shows
    { value: false },            // switching on: the registration says off
    { error: "launch agent refused" }); // switching again fails
  const { page } = await ready(t, statusRecord(), native);
  assert.equal((await screen(page)).login, true);
  assert.deepEqual(native.callsOf("autostart")[0].args, {});

  await page.click(".switch");
  await eventually(() => assert.equal(native.callsOf("autostart").length, 2));
  assert.deepEqual(native.callsOf("autostart")[1].args, { enable: false });
  await eventually(async () => assert.equal((await screen(page)).login, false, "the answer decides"));

  await page.click(".switch");
  await eventually(() => assert.equal(native.callsOf("autostart").length, 3));
  assert.deepEqual(native.callsOf("autostart")[2].args, { enable: true });
  await native.idle();
  assert.equal((await screen(page)).login, true, "a failure keeps the user's setting");
});

test("a failed launch-at-login query leaves the switch as it was", async (t) => {
  const native = new FakeNative().answer("autostart", { error: "no launch agent service" });
  const { s } = await ready(t, statusRecord(), native);
  assert.equal(s.login, false);
});

test("start and stop run the script, then refresh after 2.5 s", async (t) => {
  const cases = [
    { name: "start", record: statusRecord(), run: "start", plan: { records: [], code: 0 }, refresh: true },
    { name: "stop", record: statusRecord({ running: true }), run: "stop", plan: { records: [], code: 0 }, refresh: true },
    { name: "start whose script fails", record: statusRecord(), run: "start", plan: { records: [], code: 1 }, refresh: true },
    { name: "start refused", record: statusRecord(), run: "start", plan: { error: "another setup step is still running" }, refresh: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const native = new FakeNative().onRun(c.run, c.plan);
      const { page } = await ready(t, c.record, native, { clock: true });
      await page.click("#b-toggle");
      await eventually(() => assert.deepEqual(native.runArgs(), ["status", c.run]));
      await native.idle();
      await page.clock.runFor(2400);
      await settle(page);
      assert.deepEqual(native.runArgs(), ["status", c.run]);
      await page.clock.runFor(100);
      if (c.refresh) await eventually(() => assert.deepEqual(native.runArgs(), ["status", c.run, "status"]));
      await settle(page);
      assert.deepEqual(native.runArgs(), c.refresh ? ["status", c.run, "status"] : ["status", c.run]);
    });
  }
});

test("screen 3 refreshes every 10 s while it shows, and only then", async (t) => {
  const native = new FakeNative();
  native.onRun("status",
    { records: [statusRecord()] },
    { records: [statusRecord({ running: true })] },
    { error: "another setup step is still running" },
    { records: [statusRecord({ installed: false })] });
  native.onRun("check", { records: [summary()], code: 0 });
  const { page } = await open(t, native, { clock: true });
  await onScreen(page, "v-ready");

  await page.clock.runFor(10000);
  await eventually(async () => assert.equal((await screen(page)).toggle, "Stop engine"));
  await native.idle();
  await page.clock.runFor(10000); // refused: skipped, the screen stays
  await settle(page);
  assert.equal((await screen(page)).screen, "v-ready");
  await page.clock.runFor(10000); // the engine is gone: a fresh check
  await onScreen(page, "v-check");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "status", "status", "status", "check"]));
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(native.runArgs().length, 5, "no refresh away from screen 3");
});

test("the studio button opens the studio and shows its failure in an alert", async (t) => {
  const native = new FakeNative().answer("open_studio",
    { error: "engine not reachable" }, // the router's own try
    { error: "sign-in failed: 401" },
    { value: null });
  const { page } = await ready(t, statusRecord({ running: true }), native);
  await page.click("#b-studio");
  await eventually(() => assert.deepEqual(native.dialogs, [{ type: "alert", message: "sign-in failed: 401" }]));
  await page.click("#b-studio");
  await eventually(() => assert.equal(native.callsOf("open_studio").length, 3));
  assert.deepEqual(native.callsOf("open_studio").map((c) => c.args), [{ path: "/settings/engine" }, {}, {}]);
  assert.equal(native.dialogs.length, 1);
});

test("repair installs the engine's profile again", async (t) => {
  for (const [profile, run] of [["full", "install full"], ["text", "install text"], [undefined, "install text"]]) {
    await t.test(`profile ${profile}`, async (t) => {
      const native = new FakeNative().onRun(run, { hold: true });
      const { page } = await ready(t, statusRecord({ profile }), native);
      await page.click("#b-reinstall");
      await eventually(() => assert.deepEqual(native.runArgs(), ["status", run]));
      assert.equal((await screen(page)).screen, "v-install");
    });
  }
});
