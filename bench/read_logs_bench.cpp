// read_logs on two 1 MB logs against `tail -c 400000 FILE | tail -n 200` on each of them.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/child_process.h"
#include "figures.h"
#include "lib/logs.h"

// POSIX leaves this declaration to the program; tail_pipeline passes it on so that sh gets this
// process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t LOG_BYTES = 1'000'000;
const char* const LOG_NAMES[] = {"node-setup.log", "engine.log"};

// Lines of mixed length, some with non-ASCII text and CRLF ends, as the script and engine write.
std::string log_text(unsigned seed) {
    std::string text;
    // The spare 200 bytes hold the last line's overshoot, so the text is not reallocated while it
    // grows.
    text.reserve(LOG_BYTES + 200);
    for (unsigned i = 0; text.size() < LOG_BYTES; ++i) {
        unsigned n = (i * 2654435761u + seed) % 97;
        text += "2025-05-01T12:00:" + std::to_string(i % 60) + "Z [setup] step " + std::to_string(i) + ": ";
        text.append(20 + n, static_cast<char>('a' + n % 26));
        if (n % 7 == 0) text += " modèle téléchargé…";
        text += n % 11 == 0 ? "\r\n" : "\n";
    }
    // Cuts to the exact size, which may fall inside a line or a multi-byte character.
    text.resize(LOG_BYTES);
    return text;
}

struct Logs {
    fs::path home;
    corvane::Env env;
    Logs() {
        char pattern[] = "/tmp/corvane-bench-home-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        home = pattern;
        fs::create_directories(home / ".corvane" / "logs");
        unsigned seed = 1;
        for (const char* name : LOG_NAMES)
            std::ofstream(home / ".corvane" / "logs" / name, std::ios::binary) << log_text(seed++);
        env.home = home.string();
    }
    ~Logs() { fs::remove_all(home); }
};

// Built on the first call and removed at normal exit, so both benchmarks read the same two files.
Logs& logs() {
    static Logs instance;
    return instance;
}

void read_logs_of_two_files(benchmark::State& state) {
    // Writes the files before the timed loop begins.
    logs();
    for (auto _ : state) {
        auto answer = corvane::read_logs(logs().env, std::nullopt);
        if (!answer) state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}

// The pipeline's output is read back, as the app has its answer in memory.
std::string tail_pipeline(const fs::path& file) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::string path = file.string();
    // After the script text, "sh" becomes $0 and the path $1, so a path with spaces needs no
    // escaping.
    const char* argv[] = {"/bin/sh", "-c", "tail -c 400000 \"$1\" | tail -n 200", "sh", path.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(ends[1]);
    if (rc != 0) throw std::runtime_error("could not start sh");
    std::string output;
    char buffer[65536];
    // The output is drained before the child is reaped; in the other order a full pipe would block
    // the child while the parent waits for it.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    corvane::wait_and_reap(pid);
    return output;
}

void tail_reference_of_two_files(benchmark::State& state) {
    logs();
    for (auto _ : state) {
        for (const char* name : LOG_NAMES)
            benchmark::DoNotOptimize(tail_pipeline(logs().home / ".corvane" / "logs" / name));
    }
}

// Wall time is used because the reference does its work in child processes. Of five repetitions,
// the reporter takes the third in sorted order.
BENCHMARK(read_logs_of_two_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(tail_reference_of_two_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    corvane::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must equal the benchmark functions' names; an unknown one gives -1 and the figure
    // reads MISSED.
    corvane::bench::print_ratio_figure("read_logs, two 1 MB logs", reporter.median_ms("read_logs_of_two_files"),
                                       "tail -c 400000 | tail -n 200, both files",
                                       reporter.median_ms("tail_reference_of_two_files"), 2.0);
    benchmark::Shutdown();
    return 0;
}
