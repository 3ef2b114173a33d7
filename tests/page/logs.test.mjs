// The logs panel: loading, reloading, following the end, and Copy.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen, settle } from "./harness.mjs";
import { statusRecord, setupLog, engineLog } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const logText = (setup, engine) =>
  `== setup log (~/.corvane/logs/node-setup.log) ==\n${setup}\n\n== engine log (~/.corvane/logs/engine.log) ==\n${engine}`;

async function open(t, native) {
  native.onRun("status", { records: [statusRecord()] });
  const view = await openForTest(t, browser, native, { clock: true });
  await eventually(async () => assert.equal((await screen(view.page)).screen, "v-ready"));
  return view.page;
}

const readCount = (native) => native.callsOf("read_logs").length;

test("the panel loads the logs when it opens and every 2 s while it is open", async (t) => {
  const native = new FakeNative().answer("read_logs",
    { value: { setup: setupLog, engine: engineLog } },
    { value: { setup: setupLog, engine: "(no engine.log yet)" } });
  const page = await open(t, native);
  let s = await screen(page);
  assert.equal(s.logsOpen, false);
  assert.equal(s.log, "Open to see the setup and engine logs.");
  assert.equal(readCount(native), 0);

  await page.click("#logs > summary");
  await eventually(async () => assert.equal((await screen(page)).log, logText(setupLog, engineLog)));
  assert.deepEqual(native.callsOf("read_logs")[0].args, { lines: 200 });

  await page.clock.runFor(2000);
  await eventually(async () => assert.equal((await screen(page)).log, logText(setupLog, "(no engine.log yet)")));
  await page.clock.runFor(4000);
  await eventually(() => assert.equal(readCount(native), 4));

  await page.click("#logs > summary");
  assert.equal((await screen(page)).logsOpen, false);
  await page.clock.runFor(10000);
  await settle(page);
  assert.equal(readCount(native), 4, "no reloads while closed");
});

test("the log view follows new lines only when it was at its end", async (t) => {
  const lines = (n) => Array.from({ length: n }, (_, i) => `line ${i + 1}: ${"x".repeat(40)}`).join("\n");
  const native = new FakeNative().answer("read_logs",
    { value: { setup: lines(150), engine: "" } },
    { value: { setup: lines(160), engine: "" } },
    { value: { setup: lines(170), engine: "" } },
    { value: { setup: lines(180), engine: "" } });
  const page = await open(t, native);
  const view = () => page.evaluate(() => {
    const el = document.getElementById("log-out");
    return { top: el.scrollTop, bottomGap: el.scrollHeight - el.clientHeight - el.scrollTop };
  });

  await page.click("#logs > summary");
  await eventually(async () => assert.match((await screen(page)).log, /line 150:/));
  // Opened and loaded: the view is at the end of the text.
  await page.evaluate(() => { const el = document.getElementById("log-out"); el.scrollTop = el.scrollHeight; });
  await page.clock.runFor(2000);
  await eventually(async () => assert.match((await screen(page)).log, /line 160:/));
  assert.ok((await view()).bottomGap <= 1, "followed the new lines");

  // Within 20 px of the end still counts as at the end.
  await page.evaluate(() => { const el = document.getElementById("log-out"); el.scrollTop -= 15; });
  await page.clock.runFor(2000);
  await eventually(async () => assert.match((await screen(page)).log, /line 170:/));
  assert.ok((await view()).bottomGap <= 1, "followed from 15 px above the end");

  // Scrolled up further: the view stays where the reader left it.
  await page.evaluate(() => { document.getElementById("log-out").scrollTop = 120; });
  await page.clock.runFor(2000);
  await eventually(async () => assert.match((await screen(page)).log, /line 180:/));
  const v = await view();
  assert.equal(v.top, 120);
  assert.ok(v.bottomGap > 20);
});

test("Copy copies a stamped text without opening the panel, then says so for 2 s", async (t) => {
  const native = new FakeNative().answer("read_logs", { value: { setup: setupLog, engine: engineLog } });
  const page = await open(t, native);
  await page.click("#b-copy-logs");
  await eventually(async () => assert.equal((await screen(page)).copyLabel, "Copied"));
  assert.equal((await screen(page)).logsOpen, false, "Copy does not open the panel");
  assert.deepEqual(native.copied, [`Corvane logs (2025-03-01T12:00:00.000Z)\n\n${logText(setupLog, engineLog)}`]);

  await page.clock.runFor(1900);
  assert.equal((await screen(page)).copyLabel, "Copied");
  await page.clock.runFor(100);
  assert.equal((await screen(page)).copyLabel, "Copy");

  // With the panel open, Copy leaves it open.
  await page.click("#logs > summary");
  await page.click("#b-copy-logs");
  await eventually(() => assert.equal(native.copied.length, 2));
  assert.equal((await screen(page)).logsOpen, true);
});

test("a refused clipboard asks the user to select and copy", async (t) => {
  const native = new FakeNative().answer("read_logs", { value: { setup: setupLog, engine: engineLog } });
  native.clipboardAllowed = false;
  const page = await open(t, native);
  await page.click("#b-copy-logs");
  await eventually(async () => assert.equal((await screen(page)).copyLabel, "Select and copy"));
  await page.clock.runFor(2000);
  assert.equal((await screen(page)).copyLabel, "Copy");
});

test("logs that cannot be read say why, keep reloading, and copy an empty text", async (t) => {
  const native = new FakeNative().answer("read_logs",
    { error: "environment variable not found" },
    { error: "environment variable not found" },
    { value: { setup: "back", engine: "again" } });
  const page = await open(t, native);
  await page.click("#logs > summary");
  await eventually(async () =>
    assert.equal((await screen(page)).log, "Could not read the logs: environment variable not found"));

  await page.click("#b-copy-logs");
  await eventually(() => assert.equal(native.copied.length, 1));
  assert.equal(native.copied[0], "Corvane logs (2025-03-01T12:00:00.000Z)\n\n");

  await page.clock.runFor(2000);
  await eventually(async () => assert.equal((await screen(page)).log, logText("back", "again")));
});

test("a selection in the log text survives reloads that bring nothing new", async (t) => {
  const native = new FakeNative().answer("read_logs",
    { value: { setup: setupLog, engine: engineLog } },
    { value: { setup: setupLog, engine: engineLog } },
    { value: { setup: setupLog, engine: `${engineLog}\nnew line` } });
  const page = await open(t, native);
  await page.click("#logs > summary");
  await eventually(async () => assert.equal((await screen(page)).log, logText(setupLog, engineLog)));
  await page.evaluate(() => window.getSelection().selectAllChildren(document.getElementById("log-out")));
  const selected = () => page.evaluate(() => window.getSelection().toString().length);
  assert.ok(await selected() > 0);

  await page.clock.runFor(2000);
  await eventually(() => assert.equal(readCount(native), 2));
  await settle(page);
  assert.ok(await selected() > 0, "kept while the text stays the same");

  await page.clock.runFor(2000);
  await eventually(async () => assert.match((await screen(page)).log, /new line$/));
});
