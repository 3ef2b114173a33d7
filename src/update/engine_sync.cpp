#include "update/engine_sync.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>

#include "app/resource.h"
#include "base/child_process.h"
#include "base/text.h"
#include "update/notify.h"
#include "update/read_to_end.h"
#include "update/script_output.h"

namespace corvane::update {
namespace {

constexpr int ATTEMPTS = 36;
constexpr auto WAIT_FOR_OTHER_RUN = std::chrono::seconds(60);
constexpr auto WAIT_WHEN_ASKED = std::chrono::seconds(600);
constexpr int EXIT_TRY_LATER = 3;

// The outcome of trying to start the script while no other run holds the slot.
struct Claim {
    bool other_run = false;
    std::optional<Child> child;  // started, its pid in the slot
};

// Checks the slot, starts the script and claims the slot under one hold of the lock, so no
// other setup-script run can start in between.
Result<Claim> start_claimed(App& app, const std::vector<std::string>& argv) {
    return app.running.pid.with([&](std::optional<std::uint32_t>& pid) {
        Claim claim;
        if (pid) {
            claim.other_run = true;
            return claim;
        }
        auto child = spawn_child(argv, {.out = Stream::Pipe, .err = Stream::Null, .new_process_group = true});
        if (child) {
            pid = static_cast<std::uint32_t>(child.value().pid);
            claim.child = std::move(child.value());
        }
        return claim;
    });
}

struct ScriptEnd {
    bool waited = false;           // false when the wait itself failed
    std::optional<int> exit_code;  // none when a signal ended it
};

// Waits without reaping, so the pid in the slot cannot be reused until the slot is cleared.
ScriptEnd wait_unreaped(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return {};
    if (info.si_code == CLD_EXITED) return {true, info.si_status & 0xff};
    return {true, std::nullopt};
}

// The last page run's record, put aside while the sync shows itself as the run in progress.
struct PageRun {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

// While its script holds the slot, node_state describes the sync: args ["update"], no lines (its
// output is read at the end and never sent to the pages). One lock at a time, as everywhere.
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

void release_slot(App& app, pid_t script) {
    (void)app.running.ended.with([](auto& ended) { ended = std::chrono::steady_clock::now(); });
    (void)app.running.pid.with([&](std::optional<std::uint32_t>& pid) {
        if (pid == static_cast<std::uint32_t>(script)) pid.reset();
    });
}

void report(App& app, const ScriptEnd& end, const std::string& output, std::ostream& diagnostics) {
    auto lines = output_lines(output);
    if (end.exit_code != 0) {
        diagnostics << ("[update] engine update failed: " + failure_line(lines) + "\n") << std::flush;
        return;
    }
    if (reports_change(output)) notify(app, "Engine updated", "The engine now runs version " + reported_version(lines));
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
    const std::vector<std::string> argv{"/bin/bash", script, "update", archive};
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        auto claim = start_claimed(app, argv);
        if (!claim) return;
        if (claim.value().other_run) {
            app.clock.sleep_for(WAIT_FOR_OTHER_RUN);
            continue;
        }
        if (!claim.value().child) return;  // the script could not be started

        Child& child = *claim.value().child;
        PageRun page = show_sync_as_current_run(app);
        std::string output = utf8_lossy(read_to_end(child.out.get()));
        child.out.reset();
        ScriptEnd end = wait_unreaped(child.pid);
        restore_page_run(app, page);
        release_slot(app, child.pid);
        if (!end.waited) return;
        reap(child.pid);

        if (end.exit_code == EXIT_TRY_LATER) {
            app.clock.sleep_for(WAIT_WHEN_ASKED);
            continue;
        }
        report(app, end, output, diagnostics);
        return;
    }
}

}  // namespace corvane::update
