// The page in the user's language: the catalog the app names through app_info, every screen's
// texts from it (the pseudo-language shows any text that misses the catalogs, and any that is
// cut off), numbers as the language writes them, right to left for Arabic, and English when the
// catalog does not come.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openForTest, openPage, FakeNative, eventually, screen, pageCatalog } from "./harness.mjs";
import { checkRows, summary, notInstalled, statusRecord, installRun, setupLog, engineLog } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
  for (const language of ["en-XA", "de", "ar", "sv"]) pageCatalog(language);
});
after(async () => { await browser.close(); });

const native = (language) =>
  new FakeNative().answer("app_info", { value: { version: "1.4.0", platform: "linux", language } });

async function until(page, check) {
  return eventually(async () => {
    const s = await screen(page);
    assert.ok(check(s), "page not there yet");
    return s;
  });
}

// The texts a user meets on the page as it is now: visible text, accessible names and the
// progress bar's spoken value, each with what says where it is.
function visibleTexts(page) {
  return page.evaluate(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      const value = node.nodeValue.trim();
      if (value && el.checkVisibility() && !el.closest("#log-out")) found.push({ where: el.outerHTML.slice(0, 60), value });
    }
    for (const el of document.querySelectorAll("[aria-label], [aria-valuetext]")) {
      for (const name of ["aria-label", "aria-valuetext"]) {
        if (el.hasAttribute(name) && el.checkVisibility()) found.push({ where: name, value: el.getAttribute(name) });
      }
    }
    return found;
  });
}

// Texts the records and the engine bring: the page shows them as they come.
const GIVEN = [...checkRows.flatMap((r) => [r.label, r.msg]), ...installRun.map((r) => r.msg),
  "Not enough free disk space", "0.9.3", "corvane-text-8b", "corvane-image-xl", "image generation", "Corvane",
  "cv"] // the logo's letters
  .sort((a, b) => b.length - a.length);

function untranslated(texts) {
  return texts.filter(({ value }) => {
    let rest = value;
    for (const given of GIVEN) rest = rest.split(given).join(" ");
    return /[A-Za-z]{2,}/.test(rest);
  });
}

// Elements whose text runs past their box, and tags that cover their card's title.
function cutOff(page) {
  return page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll("button, .badge, .tag, summary, h1, h2, b, dt, dd, label, small, .msg")) {
      if (el.checkVisibility() && el.scrollWidth > el.clientWidth + 1) found.push(el.outerHTML.slice(0, 80));
    }
    for (const tag of document.querySelectorAll(".card .tag")) {
      const a = tag.getBoundingClientRect();
      const b = tag.closest(".card").querySelector("b").getBoundingClientRect();
      const overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      if (overlap) found.push(`the tag ${tag.textContent} covers ${tag.closest(".card").querySelector("b").textContent}`);
    }
    return found;
  });
}

async function expectAllTranslated(page, where) {
  assert.deepEqual(untranslated(await visibleTexts(page)), [], `texts in English on ${where}`);
  assert.deepEqual(await cutOff(page), [], `texts cut off on ${where}`);
}

test("in the pseudo-language every screen's texts come from the catalog and none is cut off", async (t) => {
  const viewport = { width: 960, height: 640 }; // the window's smallest size
  const running = statusRecord({ running: true, profile: "full", image_model: "corvane-image-xl",
    current_tool: "image generation", current_progress: 0.62 });

  // Screen 1 with its rows and the choice, then an install in progress and its failure.
  const fake = native("en-XA").onRun("status", notInstalled)
    .onRun("check", { records: [...checkRows, summary()], code: 0 })
    .onRun("install full", { hold: true });
  const { page } = await openForTest(t, browser, fake, { viewport });
  await until(page, (s) => s.choose);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en-XA");
  await expectAllTranslated(page, "the check");
  await page.click("#b-install");
  await eventually(() => assert.equal(fake.heldRuns.length, 1));
  await fake.print([...installRun.slice(0, 5),
    { step: "models", status: "running", msg: "Downloading models", pct: 37, done_gb: 15.6, total_gb: 42, mb_s: 48.6, eta_s: 557 }]);
  await until(page, (s) => s.steps[4]?.cls === "running");
  await expectAllTranslated(page, "the install");
  await fake.finish(1, [{ step: "models", status: "error", msg: "Not enough free disk space" }]);
  await until(page, (s) => s.retry);
  await expectAllTranslated(page, "the failed install");

  // Screen 3, running and stopped, with the removal choice and the logs open.
  for (const record of [running, statusRecord()]) {
    const ready = native("en-XA").onRun("status", { records: [record] }).answer("autostart", { value: true })
      .answer("read_logs", { value: { setup: setupLog, engine: engineLog } });
    const view = await openForTest(t, browser, ready, { viewport });
    await until(view.page, (s) => s.screen === "v-ready");
    await view.page.click("details.remove > summary");
    await view.page.click("#logs > summary");
    await eventually(async () => assert.match(await view.page.textContent("#log-out"), /install text: starting/));
    await expectAllTranslated(view.page, `screen 3 with ${record.running ? "the engine running" : "the engine stopped"}`);
  }

  // The waiting screen of a setup that began before the app restarted.
  const waiting = native("en-XA").onRun("status", { records: [statusRecord({ setup_running: true })] });
  const view = await openForTest(t, browser, waiting, { viewport });
  await until(view.page, (s) => s.screen === "v-install");
  await expectAllTranslated(view.page, "the waiting screen");
});

test("in German the texts and numbers are German", async (t) => {
  const fake = native("de").onRun("status", { records: [statusRecord({ ram_gb: 15.5, ram_percent: 41.5 })] });
  const { page } = await openForTest(t, browser, fake);
  const s = await until(page, (x) => x.screen === "v-ready" && x.toggle === "Engine starten");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
  assert.equal(await page.evaluate(() => document.documentElement.dir), "ltr");
  assert.equal(s.title, "Die Engine ist angehalten");
  assert.deepEqual(s.facts.find(([term]) => term === "Arbeitsspeicher"), ["Arbeitsspeicher", "15,5 GB · 42 % belegt"]);
  assert.equal(await page.textContent("#b-copy-logs"), "Kopieren");

  const installing = native("de").onRun("status", notInstalled)
    .onRun("check", { records: [summary()], code: 0 }).onRun("install full", { hold: true });
  const view = await openForTest(t, browser, installing);
  await until(view.page, (x) => x.choose);
  assert.equal(await view.page.textContent("#b-install"), "Diesen Computer einrichten");
  await view.page.click("#b-install");
  await eventually(() => assert.equal(installing.heldRuns.length, 1));
  await installing.print([{ step: "models", status: "running", msg: "Downloading models", pct: 50, done_gb: 4.5,
    total_gb: 9, mb_s: 38.2, eta_s: 125 }]);
  const step = await until(view.page, (x) => x.steps[4]?.cls === "running");
  assert.equal(step.steps[4].label, "KI-Modelle");
  assert.equal(step.steps[4].msg, "Downloading models: 4,5 von 9 GB · 38,2 MB/s · noch etwa 2 min");
  assert.match(await view.page.getAttribute(".bar.overall", "aria-valuetext"), /^\d+ % · Schritt 5 von 6: KI-Modelle$/);
});

test("in German the check's rows with values are German, filled with the values the script sent", async (t) => {
  const rows = [
    { step: "disk", status: "done", label: "Free disk space", msg: "81.2 GB free", msg_id: "%s GB free", args: ["81.2"] },
    { step: "port", status: "done", label: "Engine port", msg: "Port 8765 is free", msg_id: "Port %s is free", args: ["8765"] },
    { step: "engine", status: "done", label: "Engine", msg: "Version 0.9.2 for linux-x86_64", msg_id: "Version %s for %s",
      args: ["0.9.2", "linux-x86_64"] },
    // A pattern no catalog has stays English, filled all the same.
    { step: "gpu", status: "done", label: "Graphics", msg: "GPU 3 of 4", msg_id: "GPU %s of %s", args: ["3", "4"] },
  ];
  const fake = native("de").onRun("status", notInstalled).onRun("check", { records: [...rows, summary()], code: 0 });
  const { page } = await openForTest(t, browser, fake);
  const s = await until(page, (x) => x.choose);
  assert.deepEqual(s.reqs.map((r) => [r.label, r.msg]), [
    ["Freier Speicherplatz", "81.2 GB frei"],
    ["Port der Engine", "Port 8765 ist frei"],
    ["Engine", "Version 0.9.2 für linux-x86_64"],
    ["Graphics", "GPU 3 of 4"],
  ]);
});

test("in Arabic the page reads right to left", async (t) => {
  const fake = native("ar").onRun("status", notInstalled).onRun("check", { records: [summary()], code: 0 });
  const { page } = await openForTest(t, browser, fake);
  await until(page, (s) => s.choose);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["ar", "rtl"]);
  assert.equal(await page.textContent("#b-install"), "إعداد هذا الحاسوب");
  const layout = await page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const card = box('.card[data-profile="full"]');
    return {
      tagAtLeft: box(".card .tag").left - card.left < card.right - box(".card .tag").right,
      copyAtLeft: box("#b-copy-logs").left < window.innerWidth / 2,
      titleAtRight: window.innerWidth - box("#v-check h1").right < box("#v-check h1").left,
      logsStayLeftToRight: getComputedStyle(document.getElementById("log-out")).direction === "ltr",
    };
  });
  assert.deepEqual(layout, { tagAtLeft: true, copyAtLeft: true, titleAtRight: true, logsStayLeftToRight: true });
});

test("without a usable catalog the page stays English", async (t) => {
  const cases = [
    { language: "de", catalogs: { de: "window.corvaneCatalog = { not json;" } },
    { language: "de", catalogs: { de: "window.corvaneCatalog = \"de\";" } },
    { language: "de", catalogs: { de: `window.corvaneCatalog = ${JSON.stringify({ language: "de", messages: {} })};` } }, // no plural table
    { language: "sv", catalogs: {} }, // none served: 404
    { language: "../../etc", catalogs: {} }, // not a language tag: never asked for
    { language: undefined, catalogs: {} },
  ];
  for (const c of cases) {
    const fake = native(c.language).onRun("status", notInstalled).onRun("check", { records: [summary()], code: 0 });
    const view = await openPage(browser, fake, { catalogs: c.catalogs });
    try {
      await until(view.page, (s) => s.choose);
      assert.equal(await view.page.textContent("#b-install"), "Set up this computer", c.language);
      assert.deepEqual(await view.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]),
        ["en", ""], c.language);
      // What is left: the missing file, or the broken one's syntax.
      const problems = view.problems.filter((p) => !/404|SyntaxError|Unexpected/.test(p));
      assert.deepEqual(problems, [], `${c.language}: the page logged errors`);
    } finally {
      await view.close();
    }
  }
});
