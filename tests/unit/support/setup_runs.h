#pragma once
// Setup runs against small fake scripts: a temporary bundle X.app whose setup script a test
// writes, and run_node driven from another thread as the router does. A script a test leaves
// running is killed with the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "lib/runner.h"
#include "support/fake_shell.h"
#include "support/temp_home.h"

namespace corvane::testing {

using Lines = std::vector<std::string>;

// Polls `condition` every few milliseconds for up to `bound`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

template <typename ShellType = FakeShell, typename ClockType = SystemClock>
class SetupRunTest : public ::testing::Test {
protected:
    explicit SetupRunTest(std::string engine_base = "")
        : app(shell, clock, "0.4.60", std::move(engine_base), UpdaterSettings{}, nullptr) {
        std::filesystem::create_directories(resources());
        shell.resources = (bundle() / "Contents" / "Resources").string();
        write(resources() / "engine.tar.gz", "not really an archive");
    }

    ~SetupRunTest() override { kill_script(); }

    std::filesystem::path bundle() const { return dir.path() / "X.app"; }
    std::filesystem::path resources() const { return bundle() / "Contents" / "Resources" / "resources"; }
    static void write(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    void script(const std::string& body) { write(resources() / "node-setup.sh", body); }
    // A line of script that waits, up to 10 s, until the test calls release().
    std::string wait_for_release() const {
        return "n=0; while [ ! -e '" + gate().string() + "' ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n + 1)); done\n";
    }
    void release() const { write(gate(), ""); }

    std::future<Result<int>> start(Lines args) {
        return std::async(std::launch::async, [this, args] { return run_node(app, args); });
    }
    // The run's answer; a failure, with the script killed, when it does not end within `bound`.
    Result<int> finish(std::future<Result<int>>& run, std::chrono::seconds bound = std::chrono::seconds(15)) {
        if (run.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end in time";
            kill_script();
        }
        return run.get();
    }
    Result<int> run(Lines args) {
        auto running = start(std::move(args));
        return finish(running);
    }

    std::optional<std::uint32_t> running_pid() {
        auto pid = app.running.pid.with([](std::optional<std::uint32_t>& pid) { return pid; });
        return pid ? pid.value() : std::nullopt;
    }
    std::filesystem::path gate() const { return dir.path() / "go"; }
    void kill_script() {
        if (auto pid = running_pid()) kill(-static_cast<pid_t>(*pid), SIGKILL);
    }

    TempDir dir;
    ShellType shell;
    ClockType clock;
    App app;
};

}  // namespace corvane::testing
