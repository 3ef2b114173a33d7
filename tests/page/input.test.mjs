// Records with markup, wrong types, huge texts or missing fields draw as text
// and never break the page.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { summary, notInstalled, statusRecord } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const MARKUP = '<img src="x" id="injected"><b id="bold">bold</b>&amp;"';
const HUGE = "long-" + "0123456789".repeat(20000);

async function open(t, native) {
  return (await openForTest(t, browser, native)).page;
}

// Nothing from a record became an element, and nothing widens the page.
async function assertIntact(page) {
  const found = await page.evaluate(() => ({
    injected: document.querySelectorAll("#injected, #bold, img").length,
    wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
  }));
  assert.deepEqual(found, { injected: 0, wide: false });
}

test("requirement rows with markup, odd statuses, wrong types and junk lines", async (t) => {
  const native = new FakeNative().onRun("status", notInstalled).onRun("check", {
    code: 0,
    records: [
      "not json at all",
      "42", "null", "[1,2]", '"a string"', "{",
      { step: "a", status: "done", label: MARKUP, msg: MARKUP },
      { step: "b", status: "hidden", label: "status hidden", msg: "must stay visible" },
      { step: "c", status: 'done" onclick="x', label: "quoted status" },
      { step: "d", status: "constructor", label: "inherited name" },
      { step: "e", status: "warn", label: 42, msg: { nested: true } },
      { step: "f", status: "done", label: "huge", msg: HUGE },
      {},
      summary({ recommended: ["full"], ram_gb: "lots", blocking: "yes" }),
    ],
  });
  const page = await open(t, native);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.reqs.length, 7);
    return s;
  });
  assert.deepEqual(s.reqs.slice(0, 5).map((r) => [r.cls, r.icon, r.label, r.msg]), [
    ["done", "✓", MARKUP, MARKUP],
    ["", "·", "status hidden", "must stay visible"],
    ["", "·", "quoted status", ""],
    ["", "·", "inherited name", ""],
    ["warn", "!", "42", "[object Object]"],
  ]);
  assert.equal(s.reqs[5].msg, HUGE);
  assert.deepEqual([s.reqs[6].label, s.reqs[6].msg], ["", ""]);
  const visible = await page.$$eval("#reqs > li", (items) => items.every((li) => li.offsetHeight > 0));
  assert.ok(visible, "every row is visible");
  // "yes" is not true, and an unknown recommendation offers no choice.
  assert.equal(s.blocked, null);
  assert.equal(s.choose, false);
  assert.match(s.cards.find((c) => c.profile === "full").cls, /disabled/);
  await assertIntact(page);
});

test("install records with markup and wrong types", async (t) => {
  const native = new FakeNative()
    .onRun("status", notInstalled)
    .onRun("check", { records: [summary({ recommended: "text" })], code: 0 })
    .onRun("install text", {
      code: 1,
      records: [
        { step: "tools", status: "running", msg: MARKUP, pct: "abc" },
        { step: "engine", status: "running", msg: "too far", pct: 250 },
        { step: "models", status: "running", msg: MARKUP, total_gb: "9", done_gb: "<i>3</i>", mb_s: "fast", eta_s: "soon" },
        { step: "python", status: { deep: 1 }, msg: HUGE },
        { step: "toString", status: "done" },
        { step: "service", status: "error", msg: MARKUP },
      ],
    });
  const page = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await page.click("#b-install");
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.notEqual(s.installError, null);
    return s;
  });
  assert.equal(s.installError, MARKUP);
  assert.deepEqual(s.steps.map((x) => [x.cls, x.icon]), [
    ["running", "…"], ["running", "…"], ["", "○"], ["waiting", "○"], ["running", "…"], ["error", "✕"],
  ]);
  assert.equal(s.steps[0].msg, MARKUP);
  assert.equal(s.steps[1].bar, "100%", "a percentage above 100 is drawn full");
  assert.equal(s.steps[2].msg, HUGE);
  // total_gb "9" counts as 9; a speed that is no number is left out.
  assert.equal(s.steps[4].msg, `${MARKUP}: <i>3</i> of 9 GB · about 1 min left`);
  // tools 0 of 3, engine 2 of 2, models 0: the bar stays a whole percentage.
  assert.equal(s.overall, "2%");
  await assertIntact(page);
});

test("a status record with markup and wrong types", async (t) => {
  const native = new FakeNative().onRun("status", {
    records: [statusRecord({
      running: true, profile: MARKUP, version: 7, ram_gb: MARKUP, ram_percent: "high",
      planner: MARKUP, image_model: { x: 1 }, current_tool: MARKUP, current_progress: "half",
      developer_install: HUGE,
    })],
  });
  const page = await open(t, native);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, "v-ready");
    return s;
  });
  assert.deepEqual(s.facts, [
    ["Engine", "Running"],
    ["Does", "Everything (developer setup)"],
    ["Version", "7"],
    ["Memory", `${MARKUP} GB`],
    ["Text model", MARKUP],
    ["Image model", "[object Object]"],
    ["Working on", `${MARKUP} (0%)`],
    ["Installed from", HUGE],
  ]);
  await assertIntact(page);
});

test("logs and error texts with markup", async (t) => {
  const native = new FakeNative()
    .onRun("status", { records: [statusRecord({ running: true })] })
    .answer("open_studio", { error: MARKUP })
    .answer("read_logs", { value: { setup: MARKUP, engine: null } });
  const page = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).screen, "v-ready"));
  await page.click("#logs > summary");
  await eventually(async () => assert.equal((await screen(page)).log,
    `== setup log (~/.corvane/logs/node-setup.log) ==\n${MARKUP}\n\n== engine log (~/.corvane/logs/engine.log) ==\n`));
  await page.click("#b-studio");
  await eventually(() => assert.deepEqual(native.dialogs.map((d) => d.message), [MARKUP]));
  await assertIntact(page);
});
