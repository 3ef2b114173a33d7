// Before an install on a metered connection the page says how much it downloads, and the user
// goes ahead or waits; off a metered connection, or without an answer, the install starts at once.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { summary, notInstalled } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// The choice screen with `profile` recommended; app_info answers the page's start, then `infos`
// (plans, the last one for good).
async function choosing(t, profile, ...infos) {
  const native = new FakeNative()
    .answer("app_info", { value: { version: "1.4.0", platform: "linux" } }, ...infos)
    .onRun("status", notInstalled)
    .onRun("check", { records: [summary({ recommended: profile })], code: 0 })
    .onRun(`install ${profile}`, { hold: true });
  const view = await openForTest(t, browser, native);
  await eventually(async () => assert.equal((await screen(view.page)).choose, true));
  return view;
}

const warning = (page) => page.evaluate(() => {
  const box = document.getElementById("metered");
  return box.classList.contains("hidden") ? null : {
    text: document.getElementById("metered-text").textContent,
    role: box.getAttribute("role"),
    focused: document.activeElement?.id ?? "",
  };
});

test("on a metered connection the page names the chosen profile's download before it installs", async (t) => {
  for (const [profile, gb] of [["text", "9"], ["full", "42"]]) {
    const { page, native } = await choosing(t, profile, { value: { metered: true } });
    await page.click("#b-install");
    await eventually(async () => assert.deepEqual(await warning(page), {
      text: `This downloads about ${gb} GB over a metered connection.`, role: "alert", focused: "b-metered-go",
    }));
    assert.deepEqual(native.runArgs().filter((a) => a.startsWith("install")), [], "installed before the user agreed");
    assert.equal((await screen(page)).screen, "v-check");

    await page.keyboard.press("Enter");  // "Set up anyway" has the focus
    await eventually(() => assert.equal(native.heldRuns.length, 1));
    assert.deepEqual(native.runArgs().filter((a) => a.startsWith("install")), [`install ${profile}`]);
    assert.equal(await warning(page), null);
    assert.equal((await screen(page)).screen, "v-install");
  }
});

test("'Not now' installs nothing, and a later click asks the connection again", async (t) => {
  const { page, native } = await choosing(t, "text", { value: { metered: true } }, { value: { metered: false } });
  await page.click("#b-install");
  await eventually(async () => assert.ok(await warning(page)));
  await page.click("#b-metered-wait");
  assert.equal(await warning(page), null);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "b-install");
  assert.equal(native.heldRuns.length, 0);

  // The connection is no longer metered: the next click installs without a word.
  await page.click("#b-install");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  assert.equal(await warning(page), null);
});

test("an unmetered connection, an app that cannot tell and one that does not answer all install at once", async (t) => {
  for (const info of [{ value: { metered: false } }, { value: {} }, { error: "poisoned lock" }, { hold: true }]) {
    const { page, native } = await choosing(t, "text", info);
    await page.click("#b-install");
    await eventually(() => assert.equal(native.heldRuns.length, 1), 5000);
    assert.equal(await warning(page), null, JSON.stringify(info));
  }
});
