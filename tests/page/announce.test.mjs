// What a screen reader hears during an install: the progress bar's value and text, one polite
// announcement per step change and at the end of the run, never one per line, and errors at once.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { summary, notInstalled, statusRecord, installRun } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Opens the page at the choice, with a recorder of every text the polite live region takes.
async function atChoice(t) {
  const native = new FakeNative()
    .onRun("status", notInstalled, { records: [statusRecord()] })
    .onRun("check", { code: 0, records: [summary({ recommended: "text" })] })
    .onRun("install text", { hold: true });
  const { page } = await openForTest(t, browser, native);
  await eventually(async () => assert.equal((await screen(page)).choose, true));
  await page.evaluate(() => {
    const region = document.getElementById("announce");
    window.said = [];
    new MutationObserver(() => { if (region.textContent) window.said.push(region.textContent); })
      .observe(region, { childList: true, characterData: true, subtree: true });
  });
  await page.click("#b-install");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  return { page, native };
}

const said = (page) => page.evaluate(() => window.said);

function overallBar(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('[role="progressbar"][aria-label="Setup progress"]');
    return {
      now: bar.getAttribute("aria-valuenow"),
      text: bar.getAttribute("aria-valuetext"),
      range: [bar.getAttribute("aria-valuemin"), bar.getAttribute("aria-valuemax")],
    };
  });
}

// Several lines per step, as the script prints them while it downloads.
const chattyStart = [
  { step: "tools", status: "running", msg: "Fetching", pct: 10 },
  { step: "tools", status: "running", msg: "Fetching", pct: 40 },
  { step: "tools", status: "running", msg: "Fetching", pct: 90 },
  { step: "tools", status: "done", msg: "Installer tool ready", pct: 100 },
  { step: "engine", status: "running", msg: "Unpacking", pct: 20 },
  { step: "engine", status: "running", msg: "Unpacking", pct: 50 },
  { step: "engine", status: "running", msg: "Unpacking" },
];

test("the overall bar is a progress bar whose text names the step at work", async (t) => {
  const { page, native } = await atChoice(t);
  assert.deepEqual(await overallBar(page), { now: "0", text: "0 %", range: ["0", "100"] });
  await native.print(chattyStart);
  await eventually(async () => assert.deepEqual(await overallBar(page),
    { now: "4", text: "4 % · step 2 of 6: Engine", range: ["0", "100"] }));
  const stepBar = await page.evaluate(() => {
    const bar = document.querySelector('#steps [role="progressbar"]:not(.hidden)');
    return [bar.getAttribute("aria-label"), bar.getAttribute("aria-valuenow")];
  });
  assert.deepEqual(stepBar, ["Engine", "50"]);
  await native.finish(1);
});

test("step changes and the end are said once each, errors at once", async (t) => {
  const cases = [
    {
      name: "a run that fails",
      rest: [
        { step: "engine", status: "done", msg: "Engine ready", pct: 100 },
        { step: "python", status: "running", msg: "Installing", pct: 30 },
        { step: "python", status: "running", msg: "Installing", pct: 60 },
        { step: "python", status: "error", msg: "No space left on device" },
      ],
      code: 1,
      end: ["Engine: done.", "Python and AI libraries: in progress.", "Python and AI libraries: failed."],
      error: "No space left on device",
    },
    {
      name: "a run that finishes",
      rest: installRun.slice(2),
      code: 0,
      end: ["Engine: done.", "Python and AI libraries: done.", "Engine key: done.", "AI models: in progress.",
        "AI models: done.", "Background service: done.", "Setup finished.", "The engine is stopped."],
      error: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, native } = await atChoice(t);
      await native.print(chattyStart);
      await native.finish(c.code, c.rest);
      const expected = ["Setup started.", "Installer tool: in progress.", "Installer tool: done.", "Engine: in progress.", ...c.end];
      await eventually(async () => assert.deepEqual(await said(page), expected));
      const alert = await page.evaluate(() => {
        const box = document.querySelector('#v-install [role="alert"]');
        return box.classList.contains("hidden") ? null : box.textContent;
      });
      assert.equal(alert, c.error);
    });
  }
});
