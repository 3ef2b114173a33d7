#include "update/engine_sync.h"

#include <chrono>
#include <iostream>

#include "app/resource.h"
#include "app/script_run.h"
#include "base/i18n.h"
#include "update/notify.h"
#include "update/script_output.h"

namespace corvane::update {
namespace {

constexpr int ATTEMPTS = 36;
constexpr auto WAIT_FOR_OTHER_RUN = std::chrono::seconds(60);
constexpr auto WAIT_WHEN_ASKED = std::chrono::seconds(600);
constexpr int EXIT_TRY_LATER = 3;
constexpr int EXIT_WOULD_DOWNLOAD = 4;
constexpr auto WAIT_FOR_UNMETERED = std::chrono::seconds(60);

// The last page run's record, put aside while the sync shows itself as the run in progress.
struct PageRun {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

// While its script holds the slot, node_state describes the sync: args ["update"], no lines (its
// output is never sent to the pages). One lock at a time, as everywhere.
PageRun show_sync_as_current_run(App& app) {
    PageRun page;
    (void)app.running.lines.with([&](std::vector<std::string>& lines) { page.lines.swap(lines); });
    (void)app.running.args.with([&](std::vector<std::string>& args) {
        page.args.swap(args);
        args = {"update"};
    });
    return page;
}

// Called while the sync still holds the slot, so no page run can have recorded itself since.
void restore_page_run(App& app, PageRun& page) {
    (void)app.running.lines.with([&](std::vector<std::string>& lines) { lines.swap(page.lines); });
    (void)app.running.args.with([&](std::vector<std::string>& args) { args.swap(page.args); });
}

void report(App& app, const ChildEnd& end, const std::vector<std::string>& lines, std::ostream& diagnostics) {
    if (end.exit_code != 0) {
        diagnostics << ("[update] engine update failed: " + failure_line(lines) + "\n") << std::flush;
        return;
    }
    if (reports_change(lines))
        notify(app, tr("Engine updated"), format_text(tr("The engine now runs version %s"), {reported_version(lines)}));
}

// With `hold_downloads` the script updates only when it downloads nothing (the new engine's
// models are in the archive or already on disk), and otherwise exits EXIT_WOULD_DOWNLOAD.
std::vector<std::string> update_command(const std::string& script, const std::string& archive, bool hold_downloads) {
    if (!hold_downloads) return {"/bin/bash", script, "update", archive};
    return {"/usr/bin/env", "CORVANE_NO_DOWNLOADS=1", "/bin/bash", script, "update", archive};
}

// Looks every minute until the connection is no longer metered or the user asks for updates,
// as long as the app runs; the status line says that a download waits meanwhile. True when the
// user asked: the sync may then download on a metered connection too.
bool wait_until_downloads_may_go(App& app) {
    auto asked = app.held_downloads.times_asked();
    app.held_downloads.set_engine_update_held(true);
    while (app.downloads_wait.load() && app.held_downloads.times_asked() == asked)
        app.clock.sleep_for(WAIT_FOR_UNMETERED);
    app.held_downloads.set_engine_update_held(false);
    return app.held_downloads.times_asked() != asked;
}

}  // namespace

void sync_engine(App& app) {
    auto script = resource(app, "node-setup.sh");
    if (!script) return;
    auto archive = resource(app, "engine.tar.gz");
    if (!archive) return;
    sync_engine_with(app, script.value(), archive.value(), std::cerr);
}

void sync_engine_with(App& app, const std::string& script, const std::string& archive, std::ostream& diagnostics) {
    // On a metered connection the update runs when it downloads nothing; one that would
    // download waits for the connection, without using up an attempt.
    bool user_asked = false;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        bool hold_downloads = !user_asked && app.downloads_wait.load();
        auto started = ScriptRun::start(app.running, update_command(script, archive, hold_downloads));
        if (!started) return;  // the script could not be started, or the slot's lock is poisoned
        if (!started.value()) {
            app.clock.sleep_for(WAIT_FOR_OTHER_RUN);
            continue;
        }

        ScriptRun& run = *started.value();
        PageRun page = show_sync_as_current_run(app);
        std::vector<std::string> lines = read_output_lines(run.output());
        ChildEnd end = run.wait();
        restore_page_run(app, page);
        (void)run.release();
        if (!end.waited) return;

        if (hold_downloads && end.exit_code == EXIT_WOULD_DOWNLOAD) {
            user_asked = wait_until_downloads_may_go(app);
            --attempt;
            continue;
        }
        if (end.exit_code == EXIT_TRY_LATER) {
            app.clock.sleep_for(WAIT_WHEN_ASKED);
            continue;
        }
        report(app, end, lines, diagnostics);
        return;
    }
}

}  // namespace corvane::update
