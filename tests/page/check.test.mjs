// Screen 1: the requirements check and the choice of profile.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { checkRows, summary, notInstalled, statusRecord } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = (t, native, options) => openForTest(t, browser, native, options);

function notInstalledThenCheck(records) {
  return new FakeNative().onRun("status", notInstalled).onRun("check", { records, code: 0 });
}

test("the check draws one row per record and offers the recommended profile", async (t) => {
  const rows = [
    ...checkRows,
    { step: "rosetta", status: "error", label: "", msg: "label missing: the step names the row" },
    { step: "gpu", status: "mystery", label: "Graphics", msg: "unknown status" },
    { step: "sip", label: "System integrity", msg: "no status at all" },
  ];
  const native = notInstalledThenCheck([...rows, summary()]);
  const { page } = await open(t, native);

  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.choose, true);
    return s;
  });
  assert.equal(s.screen, "v-check");
  assert.deepEqual(
    s.reqs.map((r) => [r.cls, r.icon, r.label, r.msg]),
    [
      ["done", "✓", "macOS", "macOS 14.5 on Apple silicon"],
      ["done", "✓", "Chip", "Apple M2 Max, 12 cores"],
      ["done", "✓", "Memory", "64 GB"],
      ["warn", "!", "Free disk space", "48 GB free: enough for text only"],
      ["done", "✓", "Network", "corvane.example reachable"],
      ["error", "✕", "rosetta", "label missing: the step names the row"],
      ["", "·", "Graphics", "unknown status"],
      ["", "·", "System integrity", "no status at all"],
    ],
  );
  assert.equal(s.blocked, null);
  const full = s.cards.find((c) => c.profile === "full");
  assert.equal(full.tag, "Recommended");
  assert.match(full.cls, /\bselected\b/);
  assert.equal(full.checked, true);

  // Picking the other card, then installing, installs that profile.
  native.onRun("install text", { hold: true });
  await page.click('.card[data-profile="text"]');
  await page.click("#b-install");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "check", "install text"]));
});

test("a blocked Mac shows the rows and the blocked message, and no way to install", async (t) => {
  const native = notInstalledThenCheck([
    { step: "os", status: "error", label: "macOS", msg: "macOS 12.7: needs macOS 14 or later" },
    summary({ blocking: true }),
  ]);
  const { page } = await open(t, native);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.notEqual(s.blocked, null);
    return s;
  });
  assert.equal(s.blocked, "This Mac can't run the engine: see the items marked ✕ above.");
  assert.deepEqual(s.reqs.map((r) => r.label), ["macOS"]);
  assert.equal(s.choose, false);
  assert.ok(s.cards.every((c) => c.tag === null && !c.checked));
});

test("profile choice follows the memory and disk thresholds and the recommendation", async (t) => {
  const cases = [
    // ram, free, recommended -> full disabled, picked card, choice shown
    { ram: 64, free: 120, rec: "full", fullDisabled: false, picked: "full" },
    { ram: 36, free: 60, rec: "full", fullDisabled: false, picked: "full" },
    { ram: 35.9, free: 200, rec: "full", fullDisabled: true, picked: "full" },
    { ram: 64, free: 59, rec: "text", fullDisabled: true, picked: "text" },
    { ram: 64, free: 120, rec: "turbo", fullDisabled: false, picked: null },
    { ram: 16, free: 20, rec: undefined, fullDisabled: true, picked: null },
  ];
  for (const c of cases) {
    await t.test(`ram ${c.ram}, free ${c.free}, recommended ${c.rec}`, async (t) => {
      const native = notInstalledThenCheck([checkRows[0], summary({ ram_gb: c.ram, free_gb: c.free, recommended: c.rec })]);
      const { page } = await open(t, native);
      await eventually(async () => assert.equal((await screen(page)).reqs[0].label, "macOS"));
      await settle(page);
      const s = await screen(page);
      const full = s.cards.find((x) => x.profile === "full");
      assert.equal(/\bdisabled\b/.test(full.cls), c.fullDisabled);
      assert.equal(full.inputDisabled, c.fullDisabled);
      assert.equal(s.choose, c.picked !== null);
      for (const card of s.cards) {
        const picked = card.profile === c.picked;
        assert.equal(/\bselected\b/.test(card.cls), picked, `${card.profile} selected`);
        assert.equal(card.checked, picked);
        assert.equal(card.tag, picked ? "Recommended" : null);
      }
    });
  }
});

test("a click or key on a disabled card picks nothing", async (t) => {
  const native = notInstalledThenCheck([summary({ ram_gb: 24, free_gb: 200, recommended: "text" })]);
  const { page } = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  const picked = async () => (await screen(page)).cards.map((c) => [c.profile, c.checked, /\bselected\b/.test(c.cls)]);
  const onlyText = [["full", false, false], ["text", true, true]];

  await page.click('.card[data-profile="full"]', { force: true });
  assert.deepEqual(await picked(), onlyText);

  // The arrow keys pass over the disabled card, and Space on the chosen one keeps it.
  await page.focus('.card[data-profile="text"] input');
  for (const key of ["ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown", "Space"]) {
    await page.keyboard.press(key);
    assert.deepEqual(await picked(), onlyText, key);
  }
  assert.equal(await page.evaluate(() => document.activeElement.value), "text");
});

test("the recommended card installs its profile even when it is disabled", async (t) => {
  const native = notInstalledThenCheck([summary({ ram_gb: 24, free_gb: 200, recommended: "full" })]);
  native.onRun("install full", { hold: true });
  const { page } = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await page.click("#b-install");
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "check", "install full"]));
  assert.equal((await screen(page)).screen, "v-install");
});

test("a check that finds a developer setup shows the status instead", async (t) => {
  const native = new FakeNative()
    .onRun("status", notInstalled, { records: [statusRecord({ developer_install: "/home/dev/corvane", profile: "", version: "" })] })
    .onRun("check", { records: [checkRows[0], summary({ developer_install: "/home/dev/corvane" })], code: 0 });
  const { page } = await open(t, native);
  const s = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.screen, "v-ready");
    assert.equal(s.lead, "This Mac already runs the engine from a developer setup; this app only shows its status.");
    return s;
  });
  assert.deepEqual(native.runArgs(), ["status", "check", "status"]);
  assert.equal(s.choose, false);
});

test("a refused check keeps showing that the Mac is being checked", async (t) => {
  const native = new FakeNative()
    .onRun("status", notInstalled)
    .onRun("check", { error: "another setup step is still running" });
  const { page } = await open(t, native);
  await eventually(() => assert.deepEqual(native.runArgs(), ["status", "check"]));
  await settle(page);
  const s = await screen(page);
  assert.equal(s.screen, "v-check");
  assert.deepEqual(s.reqs.map((r) => r.text), ["Checking this Mac…"]);
  assert.equal(s.choose, false);
  assert.equal(s.blocked, null);
});

test("a second check starts from a clean screen", async (t) => {
  // First check recommends "full"; the install then finishes but the status
  // still finds no engine, so the page checks again, and that check recommends
  // nothing the page knows.
  const native = new FakeNative()
    .onRun("status", notInstalled)
    .onRun("check",
      { records: [checkRows[0], summary({ recommended: "full" })], code: 0 },
      { records: [checkRows[1], summary({ recommended: "turbo" })], code: 0 })
    .onRun("install full", { records: [{ step: "finished", status: "done" }], code: 0 });
  const { page } = await open(t, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await page.click("#b-install");

  const second = await eventually(async () => {
    const s = await screen(page);
    assert.equal(s.reqs[0]?.label, "Chip");
    return s;
  });
  await settle(page);
  const s2 = await screen(page);
  assert.deepEqual(second.reqs, s2.reqs);
  assert.equal(s2.choose, false, "the choice block of the first check is gone");
  assert.ok(s2.cards.every((c) => c.tag === null && !/selected/.test(c.cls) && !c.checked), "no stale Recommended label or pick");
});
