#include "lib/runner.h"

#include <signal.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/script_run.h"
#include "base/child_process.h"
#include "setup_names.h"

namespace corvane {
namespace {

constexpr const char* SCRIPT = "node-setup.sh";
constexpr const char* ARCHIVE = "engine.tar.gz";
// How often a cancelled script is looked for during its grace period.
constexpr std::chrono::milliseconds CANCEL_LOOK_INTERVAL{250};

// A step of the script's list: its words, separated by single blanks.
std::vector<std::string_view> words_of(std::string_view step) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= step.size();) {
        std::size_t end = std::min(step.find(' ', start), step.size());
        words.push_back(step.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The steps the page may ask for; the script's "repair" is not among them.
bool is_accepted(const std::vector<std::string>& args) {
    return std::ranges::any_of(setup_names::APP_STEPS,
                               [&](std::string_view step) { return std::ranges::equal(words_of(step), args); });
}

bool takes_archive(const std::string& step) {
    return std::ranges::find(setup_names::ARCHIVE_STEPS, step) != setup_names::ARCHIVE_STEPS.end();
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

// /bin/bash, the script, the page's arguments and, for the steps that install from it, the archive.
Result<std::vector<std::string>> script_command(App& app, const std::vector<std::string>& args) {
    auto script = resource(app, SCRIPT);
    if (!script) return Error{script.error()};
    std::vector<std::string> argv{"/bin/bash", script.value()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (takes_archive(args.front())) {
        auto archive = resource(app, ARCHIVE);
        if (!archive) return Error{archive.error()};
        argv.push_back(archive.value());
    }
    return argv;
}

// Empties the record of the last run and stores this run's arguments as the page sent them.
Result<void> record_new_run(App& app, const std::vector<std::string>& args) {
    auto emptied = app.running.lines.with([](std::vector<std::string>& lines) { lines.clear(); });
    if (!emptied) return emptied;
    return app.running.args.with([&](std::vector<std::string>& stored) { stored = args; });
}

void emit_ignoring_failure(App& app, const std::string& event, const nlohmann::json& payload) {
    try {
        app.shell.emit(event, payload);
    } catch (...) {
        // The run goes on whether or not a page hears about it.
    }
}

// Records and forwards every line until the output ends or a line is not UTF-8. Answers false when
// forwarding failed.
bool forward_output(App& app, ScriptRun& run) {
    try {
        read_lines(run.output(), [&](std::string line) {
            (void)app.running.lines.with([&](std::vector<std::string>& lines) { lines.push_back(line); });
            emit_ignoring_failure(app, "node-line", line);
        });
        return true;
    } catch (...) {
        return false;
    }
}

bool holds_slot(App& app, std::uint32_t script) {
    auto held = app.running.pid.with([&](std::optional<std::uint32_t>& pid) { return pid == script; });
    return held && held.value();
}

// Under the pid lock, and only while `script` still holds the slot: a script run is reaped only
// after its pid has left the slot under that lock, so the group id cannot belong to another
// program by then.
void kill_group_if_running(App& app, std::uint32_t script) {
    (void)app.running.pid.with([&](std::optional<std::uint32_t>& pid) {
        if (pid == script) kill(-static_cast<pid_t>(script), SIGKILL);
    });
}

// A script that ignores SIGTERM would hold the slot until it ends on its own: after the grace
// period its group is killed. The wait ends early once the script has gone.
void kill_after_grace(App& app, std::uint32_t script) {
    app.pool.spawn([&app, script] {
        for (std::chrono::milliseconds waited{0}; waited < CANCEL_GRACE; waited += CANCEL_LOOK_INTERVAL) {
            app.clock.sleep_for(CANCEL_LOOK_INTERVAL);
            if (!holds_slot(app, script)) return;
        }
        kill_group_if_running(app, script);
    });
}

}  // namespace

Result<int> run_node(App& app, const std::vector<std::string>& args) {
    if (!is_accepted(args)) return Error{"unknown setup step: " + join(args, " ")};
    auto argv = script_command(app, args);
    if (!argv) return Error{argv.error()};
    // The page's quick looks change nothing: they are no setup in progress.
    bool looks = args == std::vector<std::string>{"status"} || args == std::vector<std::string>{"check"};
    // The install starts the engine's unit at once: the processor limit is beside it before that.
    if (args.front() == "install" && app.engine_load) app.engine_load->before_install(app.processor_limit.load());
    auto started = ScriptRun::start(app.running, argv.value(), looks ? RunKind::ReadOnly : RunKind::Changes);
    if (!started) return Error{started.error()};
    if (!started.value()) return Error{"another setup step is still running"};
    ScriptRun& run = *started.value();

    // A run that cannot be shown to the pages is stopped rather than left running unseen.
    if (auto recorded = record_new_run(app, args); !recorded) return Error{recorded.error()};

    bool forwarded = forward_output(app, run);
    ChildEnd end = run.wait();
    auto released = run.release();
    int code = forwarded ? end.exit_code.value_or(-1) : -1;
    emit_ignoring_failure(app, "node-done", code);
    if (!released) return Error{released.error()};
    return code;
}

Result<bool> cancel_node(App& app) {
    // SIGTERM to the whole group, sent directly: Debian's /bin/kill reads "-TERM -12345" as a signal
    // to group -1, that is to every process the user may signal. The signal goes out under the pid
    // lock: a script run is reaped only after its pid has left the slot under that lock, so the
    // group id cannot belong to another program by then.
    auto signalled = app.running.pid.with([](std::optional<std::uint32_t>& pid) -> std::optional<std::uint32_t> {
        if (!pid) return std::nullopt;
        if (*pid <= 1 || *pid > static_cast<std::uint32_t>(INT_MAX)) return 0;  // no group to signal
        kill(-static_cast<pid_t>(*pid), SIGTERM);
        return *pid;
    });
    if (!signalled) return Error{signalled.error()};
    if (!signalled.value()) return false;
    if (*signalled.value() != 0) kill_after_grace(app, *signalled.value());
    return true;
}

Result<nlohmann::json> node_state(App& app) {
    auto running = app.running.pid.with([](std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    if (!running) return Error{running.error()};
    auto lines = app.running.lines.with([](std::vector<std::string>& lines) { return nlohmann::json(lines); });
    if (!lines) return Error{lines.error()};
    auto args = app.running.args.with([](std::vector<std::string>& args) { return nlohmann::json(args); });
    if (!args) return Error{args.error()};
    return nlohmann::json{
        {"running", running.value()}, {"args", std::move(args.value())}, {"lines", std::move(lines.value())}};
}

}  // namespace corvane
