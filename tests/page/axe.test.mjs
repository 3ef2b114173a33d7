// Every screen of the page through axe-core: no violation of impact serious or critical, with the
// macOS and with the Linux words, in the light and the dark style; with more contrast asked for,
// its text also meets the enhanced contrast (7:1, 4.5:1 for large text).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { launch, openForTest, FakeNative, eventually, screen } from "./harness.mjs";
import { checkRows, summary, notInstalled, statusRecord, installRun, setupLog, engineLog } from "./fixtures.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SEVERE = ["serious", "critical"];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// The desktop's styles the page follows: light or dark, each with and without more contrast.
const STYLES = [
  { colorScheme: "dark", contrast: "no-preference" },
  { colorScheme: "light", contrast: "no-preference" },
  { colorScheme: "dark", contrast: "more" },
  { colorScheme: "light", contrast: "more" },
];
const styleName = (style) => `${style.colorScheme}${style.contrast === "more" ? ", more contrast" : ""}`;

// The violations axe finds on the page as it shows now, its entry animation and the colours'
// transitions brought to their end (a transition that a change of style starts may never report
// that it finished). `only` names the rules to run instead of the default set.
async function violations(page, only) {
  await page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect.getTiming().iterations !== Infinity)
    .forEach((a) => a.finish()));
  await page.evaluate(axeSource); // evaluated by the test driver: the page's script policy does not apply
  return page.evaluate((only) => window.axe.run(document, {
    resultTypes: ["violations"],
    ...(only ? { runOnly: { type: "rule", values: only } } : {}),
  }).then((r) => r.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`),
  }))), only);
}

const severeViolations = async (page) => (await violations(page)).filter((v) => SEVERE.includes(v.impact));

// Everything axe asks of the page in one style: no serious violation, and with more contrast the
// enhanced contrast too.
async function styleViolations(page, style) {
  await page.emulateMedia({ colorScheme: style.colorScheme, contrast: style.contrast });
  const found = await severeViolations(page);
  if (style.contrast === "more") found.push(...await violations(page, ["color-contrast-enhanced"]));
  return found;
}

const until = (page, check) => eventually(async () => assert.ok(check(await screen(page)), "screen not reached"));

const notInstalledThen = (check) => new FakeNative().onRun("status", notInstalled).onRun("check", check);

async function startInstall(page, native, records) {
  await until(page, (s) => s.choose);
  await page.click("#b-install");
  await eventually(() => assert.equal(native.heldRuns.length, 1));
  await native.print(records);
}

const running = statusRecord({ running: true, profile: "full", image_model: "corvane-image-xl", current_tool: "image generation", current_progress: 0.4 });

// name, the fake native side, and the way to the screen.
const SCREENS = [
  ["checking", () => notInstalledThen({ hold: true }), (page) => until(page, (s) => s.reqs.length === 1)],
  ["check with every row status, choice offered", () => notInstalledThen({
    code: 0,
    records: [
      ...checkRows,
      { step: "gpu", status: "error", label: "Graphics", msg: "no GPU found" },
      { step: "net", status: "running", label: "Network", msg: "still looking" },
      { step: "sip", status: "waiting", label: "System integrity", msg: "not yet looked at" },
      { step: "odd", label: "No status", msg: "a row without a status" },
      summary(),
    ],
  }), (page) => until(page, (s) => s.choose)],
  ["profile choice with the full profile out of reach", () => notInstalledThen({
    code: 0, records: [summary({ ram_gb: 24, free_gb: 200, recommended: "text" })],
  }), (page) => until(page, (s) => s.choose)],
  ["blocked check", () => notInstalledThen({
    code: 0,
    records: [{ step: "os", status: "error", label: "System", msg: "too old" }, summary({ blocking: true })],
  }), (page) => until(page, (s) => s.blocked !== null)],
  ["install in progress", () => notInstalledThen({ code: 0, records: [summary()] }).onRun("install full", { hold: true }),
    (page, native) => startInstall(page, native, [
      ...installRun.slice(0, 5),
      { step: "models", status: "running", msg: "Downloading models", pct: 37, done_gb: 15.6, total_gb: 42, mb_s: 48.6, eta_s: 557 },
    ]).then(() => until(page, (s) => s.steps[4].bar === "37%"))],
  ["install failed", () => notInstalledThen({ code: 0, records: [summary()] }).onRun("install full", { hold: true }),
    async (page, native) => {
      await startInstall(page, native, installRun.slice(0, 3));
      await native.finish(1, [{ step: "python", status: "error", msg: "No space left on device" }]);
      await until(page, (s) => s.retry);
    }],
  ["engine stopped", () => new FakeNative().onRun("status", { records: [statusRecord()] }),
    (page) => until(page, (s) => s.screen === "v-ready")],
  ["engine running, studio unreachable", () => new FakeNative().onRun("status", { records: [running] }),
    (page) => until(page, (s) => s.screen === "v-ready" && s.studio)],
  ["developer setup, read-only", () => new FakeNative().onRun("status", {
    records: [statusRecord({ profile: "", version: "", developer_install: "/home/dev/corvane" })],
  }), (page) => until(page, (s) => s.disabled.length === 3)],
  ["removal confirm open", () => new FakeNative().onRun("status", { records: [statusRecord()] }),
    async (page) => {
      await until(page, (s) => s.screen === "v-ready");
      await page.click("details.remove > summary");
      await page.click('input[name="rm"][value="all"]');
    }],
  ["logs panel open", () => new FakeNative().onRun("status", { records: [statusRecord()] })
    .answer("read_logs", { value: { setup: setupLog, engine: engineLog } }),
  async (page) => {
    await until(page, (s) => s.screen === "v-ready");
    await page.click("#logs > summary");
    await until(page, (s) => s.log.startsWith("== setup log"));
  }],
  ["setup running elsewhere", () => new FakeNative().onRun("status", { records: [statusRecord({ setup_running: true })] }),
    (page) => until(page, (s) => s.screen === "v-install")],
  ["engine being updated", () => new FakeNative().answer("node_state", { value: { running: true, args: ["update"], lines: [] } }),
    (page) => until(page, (s) => s.steps[0]?.label === "The engine is being updated")],
];

test("no screen has a serious or critical accessibility violation in any style", async (t) => {
  for (const platform of ["macos", "linux"]) {
    for (const [name, native, reach] of SCREENS) {
      await t.test(`${platform}: ${name}`, async (t) => {
        const fake = native().answer("app_info", { value: { version: "1.4.0", platform } });
        const { page } = await openForTest(t, browser, fake);
        await reach(page, fake);
        const found = {};
        // The platforms differ in words only: more contrast is looked at with one of them.
        for (const style of STYLES.filter((s) => platform === "linux" || s.contrast !== "more")) {
          const inStyle = await styleViolations(page, style);
          if (inStyle.length) found[styleName(style)] = inStyle;
        }
        assert.deepEqual(found, {});
      });
    }
  }
});

// The page follows the desktop's style as it changes, without a reload: its own colours, the
// scheme of the controls the browser draws, and the focus ring that more contrast widens.
test("the page changes style with the desktop", async (t) => {
  const fake = new FakeNative().onRun("status", { records: [statusRecord()] });
  const { page } = await openForTest(t, browser, fake, { colorScheme: "dark" });
  await until(page, (s) => s.screen === "v-ready");
  const look = () => page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const ring = getComputedStyle(document.documentElement).getPropertyValue("--focus-width").trim();
    return { background: body.backgroundColor, text: body.color, scheme: body.colorScheme, ring };
  });
  const dark = await look();
  assert.deepEqual(dark, { background: "rgb(11, 11, 12)", text: "rgb(243, 243, 244)", scheme: "dark", ring: "2px" });
  await page.emulateMedia({ colorScheme: "light" });
  const light = await look();
  assert.deepEqual(light, { background: "rgb(246, 246, 247)", text: "rgb(24, 24, 27)", scheme: "light", ring: "2px" });
  await page.emulateMedia({ colorScheme: "light", contrast: "more" });
  assert.deepEqual(await look(), { background: "rgb(255, 255, 255)", text: "rgb(0, 0, 0)", scheme: "light", ring: "3px" });
  await page.emulateMedia({ colorScheme: "dark", contrast: "no-preference" });
  assert.deepEqual(await look(), dark);
});

// The checker itself: on a page that breaks the rules it finds them, so that a clean result means
// something.
test("the checker finds low contrast and nested controls", async (t) => {
  const fake = new FakeNative().onRun("status", { records: [statusRecord()] });
  const { page } = await openForTest(t, browser, fake, { colorScheme: "dark" });
  await until(page, (s) => s.screen === "v-ready");
  await page.evaluate(() => {
    document.getElementById("ready-lead").style.color = "#303036";
    const summaryLine = document.querySelector("#logs > summary");
    summaryLine.appendChild(document.getElementById("b-copy-logs"));
  });
  const found = (await severeViolations(page)).map((v) => v.id).sort();
  assert.deepEqual(found, ["color-contrast", "nested-interactive"]);
});
