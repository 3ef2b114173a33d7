// 100 000 setup records from a script through run_node and the real window shell to a page that
// parses each one, against the same script writing to /dev/null; and the longest the main loop
// was late meanwhile. Run under a display and a D-Bus session:
//   flood_page_bench SCRIPT
// The page runs the flood ROUNDS times; the figure is the median, from the moment run_node is
// called to the moment the page has seen node-done (which comes after every line). The page runs
// in the bundle's window program, as in the app; the main loop measured is this process's, the
// app's side of the shell.
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/builtin_pages.h"
#include "base/child_process.h"
#include "forwarding_shell.h"
#include "lib/runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RECORDS = 100'000;
constexpr int ROUNDS = 3;
constexpr gint64 PROBE_INTERVAL_US = 5000;
// The whole run's bound: a window that never comes up or a page that never answers ends it.
constexpr auto RUN_LIMIT = std::chrono::minutes(3);

const char* const PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>flood</title></head>
<body><p id="count">0</p><script src="bench.js"></script></body></html>)HTML";

// Counts and parses every line as the setup page does, and notes how many lines had arrived when
// run_node answered.
const char* const SCRIPT = R"JS(
const ROUNDS = %d;
let lines = 0, parsed = 0, linesAtAnswer = -1, round = 0, answered = null;
const parse = (text) => {
  try { const r = JSON.parse(text); return r && typeof r === "object" && !Array.isArray(r) ? r : null; }
  catch { return null; }
};
function runRound() {
  lines = 0; parsed = 0; linesAtAnswer = -1;
  answered = window.corvane.invoke("run_node", { args: ["status"] }).then(() => { linesAtAnswer = lines; });
}
async function start() {
  await window.corvane.listen("node-line", (event) => {
    lines++;
    if (parse(event.payload)) parsed++;
    if (lines %% 1000 === 0) document.getElementById("count").textContent = String(lines);
  });
  await window.corvane.listen("node-done", async (event) => {
    await answered;
    await window.corvane.invoke("bench_round", { round, lines, parsed, lines_at_answer: linesAtAnswer, code: event.payload });
    if (++round < ROUNDS) runRound();
  });
  runRound();
}
start();
)JS";

struct Round {
    double ms;
    long lines, parsed, lines_at_answer;
};

struct Bench {
    fs::path bundle;
    corvane::Shell* shell = nullptr;
    std::mutex mutex;
    Clock::time_point started;
    std::vector<Round> rounds;
    std::atomic<bool> flooding{false};
};

// How late a 5 ms timer fires while a round runs, on the loop it is attached to.
struct LatenessProbe {
    gint64 expected_us = 0;
    gint64 worst_us = 0;
    long over_20ms = 0;
};

Bench bench;

std::optional<corvane::BuiltinAsset> asset(std::string_view path) {
    if (path == "index.html") return corvane::BuiltinAsset{PAGE, "text/html"};
    if (path == "bench.js") {
        std::vector<char> text(4096);
        std::snprintf(text.data(), text.size(), SCRIPT, ROUNDS);
        return corvane::BuiltinAsset{text.data(), "text/javascript"};
    }
    return std::nullopt;
}

LatenessProbe main_probe, reference_probe;

gboolean probe_lateness(gpointer data) {
    auto* probe = static_cast<LatenessProbe*>(data);
    gint64 now = g_get_monotonic_time();
    if (bench.flooding && probe->expected_us > 0) {
        gint64 late = now - probe->expected_us;
        probe->worst_us = std::max(probe->worst_us, late);
        if (late > 20000) ++probe->over_20ms;
    }
    probe->expected_us = now + PROBE_INTERVAL_US;
    return G_SOURCE_CONTINUE;
}

void attach_probe(GMainContext* context, LatenessProbe& probe) {
    GSource* source = g_timeout_source_new(PROBE_INTERVAL_US / 1000);
    g_source_set_callback(source, probe_lateness, &probe, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

// The main loop's longest stretch of work between two waits for events, while a round runs:
// the longest the main thread could not answer anything.
// Its own CPU time in that stretch tells work from waiting for a core on a busy machine.
GPollFunc system_poll = nullptr;
gint64 returned_us = 0, returned_cpu_us = 0;
gint64 longest_busy_us = 0, longest_busy_cpu_us = 0;

gint64 thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

gint timed_poll(GPollFD* fds, guint count, gint timeout) {
    gint64 now = g_get_monotonic_time(), cpu = thread_cpu_us();
    if (bench.flooding && returned_us > 0) {
        longest_busy_us = std::max(longest_busy_us, now - returned_us);
        longest_busy_cpu_us = std::max(longest_busy_cpu_us, cpu - returned_cpu_us);
    }
    gint ready = system_poll(fds, count, timeout);
    returned_us = g_get_monotonic_time();
    returned_cpu_us = thread_cpu_us();
    return ready;
}

// The reference: the same probe on an idle loop of its own thread, under the same load.
void start_reference_loop() {
    std::thread([] {
        GMainContext* context = g_main_context_new();
        attach_probe(context, reference_probe);
        for (;;) g_main_context_iteration(context, TRUE);
    }).detach();
}

double script_to_dev_null_ms(const std::string& script) {
    auto start = Clock::now();
    auto child = corvane::spawn_child({"/bin/bash", script, "status"},
                                      {.out = corvane::Stream::Null, .err = corvane::Stream::Null});
    if (!child) throw std::runtime_error(child.error());
    corvane::wait_and_reap(child.value().pid);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report_and_exit() {
    std::string script = (bench.bundle / "resources" / "node-setup.sh").string();
    std::vector<double> figure, reference;
    for (const auto& round : bench.rounds) {
        figure.push_back(round.ms);
        reference.push_back(script_to_dev_null_ms(script));
        std::printf("round: %.0f ms, page saw %ld lines (%ld parsed), %ld of them when run_node answered\n", round.ms,
                    round.lines, round.parsed, round.lines_at_answer);
    }
    double ratio = median(figure) / median(reference);
    long expected = RECORDS + 1;
    bool complete = std::all_of(bench.rounds.begin(), bench.rounds.end(),
                                [&](const Round& r) { return r.lines == expected && r.parsed == expected; });
    std::printf(
        "FIGURE 100 000 records, script to run_node to the page (real shell and web view): %.0f ms | "
        "reference same script to /dev/null: %.0f ms | ratio %.2f (budget: within 1.3x) %s%s\n",
        median(figure), median(reference), ratio, ratio <= 1.3 ? "OK" : "MISSED",
        complete ? "" : " (records went missing)");
    std::printf(
        "FIGURE main loop (app process; the page runs in the window process) while a script floods: at most %.1f ms "
        "between two waits for events, of which at "
        "most %.1f ms its own CPU time; a 5 ms timer at most %.1f ms late (%ld times above 20 ms) | reference "
        "idle loop on another thread: timer at most %.1f ms late (%ld times above 20 ms) | budget: no stall "
        "above 20 ms %s\n",
        longest_busy_us / 1000.0, longest_busy_cpu_us / 1000.0, main_probe.worst_us / 1000.0, main_probe.over_20ms,
        reference_probe.worst_us / 1000.0, reference_probe.over_20ms, longest_busy_cpu_us <= 20000 ? "OK" : "MISSED");
    std::fflush(stdout);
    bench.shell->exit(0);
}

bool on_command(corvane::App& app, const corvane::CommandCall& call, corvane::ReplyPtr reply) {
    if (call.name == "run_node") {
        {
            std::lock_guard lock(bench.mutex);
            bench.started = Clock::now();
        }
        bench.flooding = true;
        auto code = corvane::run_node(app, {"status"});
        if (code)
            reply->ok(code.value());
        else
            reply->fail(code.error());
        return true;
    }
    if (call.name == "bench_round") {
        bench.flooding = false;
        std::lock_guard lock(bench.mutex);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - bench.started).count();
        bench.rounds.push_back({ms, call.args.value("lines", -1L), call.args.value("parsed", -1L),
                                call.args.value("lines_at_answer", -1L)});
        reply->ok(nullptr);
        if (bench.rounds.size() == ROUNDS) bench.shell->post(report_and_exit);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: flood_page_bench SCRIPT\n");
        return 2;
    }
    char pattern[] = "/tmp/corvane-bench-flood-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    bench.bundle = pattern;
    fs::create_directories(bench.bundle / "resources");
    fs::copy_file(argv[1], bench.bundle / "resources" / "node-setup.sh");
    setenv("BENCH_FLOOD_RECORDS", std::to_string(RECORDS).c_str(), 1);
#ifdef CORVANE_WINDOW_PROGRAM_PATH
    setenv("CORVANE_WINDOW_PROGRAM", CORVANE_WINDOW_PROGRAM_PATH, 0);
#endif
    std::thread([path = bench.bundle] {
        std::this_thread::sleep_for(RUN_LIMIT);
        std::fprintf(stderr, "flood_page_bench: no result within %lld s\n",
                     static_cast<long long>(std::chrono::seconds(RUN_LIMIT).count()));
        std::error_code ignored;
        fs::remove_all(path, ignored);
        std::_Exit(1);
    }).detach();

    std::unique_ptr<corvane::Shell> platform = corvane::make_platform_shell(corvane::Env::from_process());
    struct BundleShell : corvane::bench::ForwardingShell {
        using ForwardingShell::ForwardingShell;
        std::optional<std::string> resource_dir() override { return bench.bundle.string(); }
    } shell(*platform);
    bench.shell = &shell;
    struct NoClock : corvane::Clock {
        void sleep_for(std::chrono::milliseconds) override {}
    } clock;
    corvane::App app(shell, clock, "0.0.0", "http://127.0.0.1:9", {}, nullptr);

    corvane::AppConfig config;
    config.product_name = "Flood bench";
    config.identifier = "app.corvane.bench.flood";
    config.version = "0.0.0";
    config.main_window = {corvane::MAIN_WINDOW, "Flood bench", 800, 600, 400, 300, corvane::SETUP_PAGE_URL};
    config.assets = asset;
    config.content_security_policy = corvane::CONTENT_SECURITY_POLICY;
    config.navigable_origins = {corvane::BUILTIN_ORIGIN};

    corvane::ShellHooks hooks;
    hooks.build_failed = [](const std::string& error) {
        std::fprintf(stderr, "flood_page_bench: %s\n", error.c_str());
    };
    hooks.startup = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        shell.show(corvane::MAIN_WINDOW);
        attach_probe(g_main_context_default(), main_probe);
        system_poll = g_main_context_get_poll_func(g_main_context_default());
        g_main_context_set_poll_func(g_main_context_default(), timed_poll);
        start_reference_loop();
        return std::nullopt;
    };
    hooks.command = [&](const corvane::CommandCall& call, corvane::ReplyPtr reply) {
        return on_command(app, call, std::move(reply));
    };
    int code = platform->run(config, std::move(hooks), {argv[0]});
    fs::remove_all(bench.bundle);
    std::fflush(nullptr);
    std::_Exit(code);
}
