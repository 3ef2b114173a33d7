// 100 000 setup records from a script through run_node to the page bridge's batches, against the
// same script writing to /dev/null.
//   runner_bench SCRIPT [benchmark options]   SCRIPT: bench/fake-node-setup.sh
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "base/child_process.h"
#include "batching_shell.h"
#include "figures.h"
#include "lib/runner.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int RECORDS = 100'000;
// Set in main before any benchmark runs, because Bundle copies from it when first used.
fs::path script_source;

// Returns at once, so waits that go through this clock add nothing to the measured time.
struct NoSleep : corvane::Clock {
    void sleep_for(std::chrono::milliseconds) override {}
};

// A bundle's resource folder holding the stand-in script as node-setup.sh.
struct Bundle {
    fs::path root;
    Bundle() {
        char pattern[] = "/tmp/corvane-bench-bundle-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::create_directories(root / "resources");
        fs::copy_file(script_source, root / "resources" / "node-setup.sh");
    }
    ~Bundle() { fs::remove_all(root); }
    fs::path script() const { return root / "resources" / "node-setup.sh"; }
};

// Built on first use rather than at program start, when script_source would still be empty.
Bundle& bundle() {
    static Bundle instance;
    return instance;
}

void records_through_runner(benchmark::State& state) {
    // Made outside the timed loop, so starting the worker thread is not measured.
    corvane::bench::BatchingShell shell(bundle().root.string());
    NoSleep clock;
    corvane::App app(shell, clock, "0.0.0", "http://127.0.0.1:9", {}, nullptr);
    for (auto _ : state) {
        auto code = corvane::run_node(app, {"status"});
        // Part of the timed work: the figure runs until the last batch is built. The count is a
        // running total, hence the remainder test below: one run gives 100 002 events, two would
        // give 200 004.
        std::size_t delivered = shell.wait_until_delivered();
        if (!code || code.value() != 0) state.SkipWithError("the script failed");
        // Every record, the status answer and node-done.
        if (delivered % (RECORDS + 2) != 0) state.SkipWithError("events went missing");
    }
}

void script_to_dev_null(benchmark::State& state) {
    std::string script = bundle().script().string();
    for (auto _ : state) {
        auto child = corvane::spawn_child({"/bin/bash", script, "status"},
                                          {.out = corvane::Stream::Null, .err = corvane::Stream::Null});
        if (!child)
            state.SkipWithError(child.error().c_str());
        else if (corvane::wait_and_reap(child.value().pid) != 0)
            state.SkipWithError("the script failed");
    }
}

// One iteration is one run of the script, so each of the five repetitions yields one time for the
// median.
BENCHMARK(records_through_runner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(script_to_dev_null)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark options out of argv, so the check below counts just SCRIPT.
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: runner_bench SCRIPT [benchmark options]\n";
        return 2;
    }
    script_source = argv[1];
    // Set before any child starts, and overwriting an inherited value, so that the record count
    // matches the one records_through_runner checks.
    setenv("BENCH_FLOOD_RECORDS", std::to_string(RECORDS).c_str(), 1);
    corvane::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter looks both medians up by function name, so renaming a benchmark means changing
    // it here too.
    corvane::bench::print_ratio_figure("100 000 records, script to run_node to page batches",
                                       reporter.median_ms("records_through_runner"), "same script to /dev/null",
                                       reporter.median_ms("script_to_dev_null"), 2.0);
    benchmark::Shutdown();
    return 0;
}
