// Renders the setup page's screens with realistic fake data to PNG files, for
// looking at the page after a style change:
//   node screenshots.mjs [output folder] [platform] [language] [style]
//   (default /tmp/corvane-shots, macos, en, dark)
// The platform ("macos" or "linux") is the one app_info names, which picks the page's words; the
// language (a tag such as "de", "ar" or the pseudo-language "en-XA") picks the page's catalog; the
// style is the desktop's: "dark", "light", or either with "-more" for more contrast ("light-more").

import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launch, openPage, FakeNative, eventually, screen, pageCatalog } from "./harness.mjs";
import { checkRows, summary, notInstalled, statusRecord, installRun, setupLog, engineLog } from "./fixtures.mjs";

const out = process.argv[2] || "/tmp/corvane-shots";
const platform = process.argv[3] || "macos";
const language = process.argv[4] || "en";
const [colorScheme, more] = (process.argv[5] || "dark").split("-");
const style = { colorScheme, contrast: more === "more" ? "more" : "no-preference" };
pageCatalog(language);
const viewport = { width: 1320, height: 860 };

const fake = () => new FakeNative().answer("app_info", { value: { version: "1.4.0", launch_at_login: false, platform, language } });

async function until(page, check) {
  await eventually(async () => {
    if (!check(await screen(page))) throw new Error("page not there yet");
  }, 8000);
  await page.waitForTimeout(700); // entry animation and bar transitions
}

async function shot(browser, name, native, reach, options = {}) {
  const view = await openPage(browser, native, { viewport: options.viewport || viewport, ...style });
  try {
    await reach(view.page, native);
    const file = path.join(out, `${name}.png`);
    await view.page.screenshot({ path: file });
    if (view.problems.length) console.error(`${name}: ${view.problems.join("; ")}`);
    console.log(file);
  } finally {
    await view.close();
  }
}

const checking = () => fake()
  .onRun("status", notInstalled)
  .onRun("check", { records: [...checkRows, summary({ ram_gb: 64, free_gb: 120, recommended: "full" })], code: 0 });

const installing = () => fake()
  .onRun("status", notInstalled)
  .onRun("check", { records: [summary({ recommended: "full" })], code: 0 })
  .onRun("install full", { hold: true });

async function startInstall(page, native, records) {
  await until(page, (s) => s.choose);
  await page.click("#b-install");
  await eventually(() => { if (native.heldRuns.length !== 1) throw new Error("no run"); });
  await native.print(records);
}

const running = statusRecord({
  running: true, profile: "full", image_model: "corvane-image-xl", current_tool: "image generation",
  current_progress: 0.62, ram_percent: 57.3,
});

const browser = await launch();
try {
  await mkdir(out, { recursive: true });

  await shot(browser, "1-checking", fake().onRun("status", notInstalled).onRun("check", { hold: true }),
    (page) => until(page, (s) => s.reqs.length === 1));

  await shot(browser, "1-check", checking(), (page) => until(page, (s) => s.choose));

  await shot(browser, "1-check-blocked", fake()
    .onRun("status", notInstalled)
    .onRun("check", {
      code: 0,
      records: [
        { step: "os", status: "done", label: "macOS", msg: "macOS 14.5" },
        { step: "chip", status: "error", label: "Chip", msg: "Intel Core i7: the engine needs Apple silicon" },
        { step: "memory", status: "warn", label: "Memory", msg: "16 GB: text only" },
        summary({ blocking: true }),
      ],
    }), (page) => until(page, (s) => s.blocked !== null));

  await shot(browser, "2-install", installing(), (page, native) => startInstall(page, native, [
    ...installRun.slice(0, 5),
    { step: "models", status: "running", msg: "Downloading models", pct: 37, done_gb: 15.6, total_gb: 42, mb_s: 48.6, eta_s: 557 },
  ]).then(() => until(page, (s) => s.steps[4]?.cls === "running")));

  await shot(browser, "2-install-failed", installing(), async (page, native) => {
    await startInstall(page, native, installRun.slice(0, 4));
    await native.finish(1, [
      { step: "models", status: "running", msg: "Downloading models", pct: 12, done_gb: 5, total_gb: 42, mb_s: 40, eta_s: 900 },
      { step: "models", status: "error", msg: "Not enough free disk space: 3.2 GB left, 37 GB more needed." },
    ]);
    await until(page, (s) => s.retry);
  });

  const ready = () => fake().onRun("status", { records: [running] }).answer("autostart", { value: true });
  await shot(browser, "3-ready", ready(), (page) => until(page, (s) => s.screen === "v-ready" && s.login));

  await shot(browser, "2-setup-elsewhere", fake().onRun("status", {
    records: [statusRecord({ setup_running: true })],
  }), (page) => until(page, (s) => s.screen === "v-install"));

  await shot(browser, "3-remove-open", fake().onRun("status", { records: [statusRecord()] }),
    async (page) => {
      await until(page, (s) => s.screen === "v-ready");
      await page.click("details.remove > summary");
      await page.click('input[name="rm"][value="all"]');
      await page.waitForTimeout(300);
    });

  await shot(browser, "3-stopped-developer", fake().onRun("status", {
    records: [statusRecord({ profile: undefined, version: "", developer_install: "/Users/dev/src/corvane-engine" })],
  }), (page) => until(page, (s) => s.screen === "v-ready"));

  await shot(browser, "4-logs", ready().answer("read_logs", { value: { setup: setupLog, engine: engineLog } }),
    async (page) => {
      await until(page, (s) => s.screen === "v-ready");
      await page.click("#logs > summary");
      await until(page, (s) => s.log.startsWith("=="));
    });

  await shot(browser, "1-check-small", checking(), (page) => until(page, (s) => s.choose),
    { viewport: { width: 960, height: 640 } });
} finally {
  await browser.close();
}
