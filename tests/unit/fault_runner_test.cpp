// Setup scripts that misbehave: one that ignores SIGTERM, one that leaves a detached child
// behind (as the setup script leaves the engine), one that floods its output while the page asks
// for the state; and a second copy of the app started during a run. The runner keeps every line,
// answers each run and frees the run slot.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "lib/lifecycle.h"
#include "lib/runner.h"
#include "support/setup_runs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::Lines;

class RunnerFaults : public testing::SetupRunTest<> {
protected:
    RunnerFaults() : SetupRunTest("http://127.0.0.1:9") {}

    std::size_t lines_emitted() {
        std::size_t count = 0;
        for (const auto& event : shell.events()) count += event.name == "node-line";
        return count;
    }
    nlohmann::json state() { return node_state(app).value(); }

    testing::TempHome home;
};

TEST_F(RunnerFaults, AScriptThatIgnoresSigtermRunsToItsOwnEndAndFreesTheSlot) {
    script(
        "trap 'echo \"got TERM\"' TERM\n"
        "echo started\n" +
        wait_for_release() + "echo finished; exit 7\n");
    auto run = start({"start"});
    ASSERT_TRUE(eventually([&] { return lines_emitted() == 1; }));

    auto cancelled = cancel_node(app);
    ASSERT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled.value());
    ASSERT_TRUE(eventually([&] { return lines_emitted() >= 2; })) << "the script saw the signal";
    EXPECT_TRUE(state()["running"].get<bool>()) << "the run goes on";
    EXPECT_EQ(run_node(app, {"check"}).error(), "another setup step is still running");

    release();
    auto answer = finish(run);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 7);
    EXPECT_EQ(state(), (nlohmann::json{
                           {"running", false}, {"args", {"start"}}, {"lines", {"started", "got TERM", "finished"}}}));
    EXPECT_FALSE(running_pid());

    script("echo again\n");
    auto again = start({"status"});
    auto next = finish(again);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(state()["lines"], (nlohmann::json{"again"}));
}

// Real time at a twentieth of the clock's: a 10 s grace passes in 0.5 s, and the sleeps it is
// made of are kept.
class FastClock : public Clock {
public:
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration / 20);
        std::lock_guard lock(mutex_);
        slept_ += duration;
    }
    std::chrono::milliseconds slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }

private:
    std::mutex mutex_;
    std::chrono::milliseconds slept_{0};
};

class CancelFaults : public testing::SetupRunTest<testing::FakeShell, FastClock> {
protected:
    CancelFaults() : SetupRunTest("http://127.0.0.1:9") {}
};

TEST_F(CancelFaults, AScriptThatIgnoresSigtermIsKilledAfterTheGracePeriod) {
    script(
        "trap 'echo \"got TERM\"' TERM\n"
        "echo started\n"
        "while :; do sleep 0.05; done\n");
    auto running = start({"start"});
    ASSERT_TRUE(eventually([&] { return !shell.events().empty(); }));

    auto asked = std::chrono::steady_clock::now();
    auto cancelled = cancel_node(app);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "cancel_node answers at once";
    ASSERT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled.value());

    auto answer = finish(running, 5s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), -1);
    EXPECT_GE(clock.slept(), CANCEL_GRACE) << "the script had its grace period";
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().back().name, "node-done");
    EXPECT_EQ(shell.events().back().payload, -1);
    EXPECT_EQ(node_state(app).value()["lines"], (nlohmann::json{"started", "got TERM"}));
    EXPECT_FALSE(running_pid()) << "the slot is free";

    script("echo again\n");
    auto next = run({"status"});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), 0);
}

TEST_F(RunnerFaults, ADetachedChildWithItsOwnOutputDoesNotHoldTheRun) {
    // As the setup script starts the engine where there is no service manager: in a session of
    // its own, its output elsewhere. It must outlive the run, and the run must not wait for it.
    fs::path child_pid = dir.path() / "child.pid";
    script(
        "setsid sleep 60 </dev/null >/dev/null 2>&1 &\n"
        "echo $! > '" +
        child_pid.string() +
        "'\n"
        "echo started the engine\n");
    auto run = start({"start"});
    auto answer = finish(run, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 0);
    EXPECT_EQ(state()["lines"], (nlohmann::json{"started the engine"}));
    EXPECT_FALSE(running_pid());

    std::ifstream file(child_pid);
    pid_t child = 0;
    ASSERT_TRUE(file >> child);
    EXPECT_EQ(kill(child, 0), 0) << "cancelling nothing, the run left the detached child alone";
    kill(child, SIGKILL);
}

TEST_F(RunnerFaults, AFloodIsKeptInOrderWhileThePageAsksForTheState) {
    // Each look at node_state sees a prefix of the run's output, never a gap.
    constexpr int COUNT = 20000;
    script("for ((i = 0; i < " + std::to_string(COUNT) + "; i++)); do printf '{\"n\":%d}\\n' $i; done\n");
    auto run = start({"install", "text"});
    std::size_t looks = 0;
    while (run.wait_for(0ms) != std::future_status::ready) {
        auto lines = state()["lines"];
        for (std::size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i], "{\"n\":" + std::to_string(i) + "}") << "look " << looks;
        ++looks;
    }
    auto answer = finish(run);
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto lines = state()["lines"];
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(lines.back(), "{\"n\":" + std::to_string(COUNT - 1) + "}");
    EXPECT_EQ(lines_emitted(), static_cast<std::size_t>(COUNT));
    EXPECT_GT(looks, 1u);
}

TEST_F(RunnerFaults, ASecondCopyOfTheAppDuringARunRaisesTheWindowWithoutReloadingThePage) {
    // The engine is down (nothing listens at the app's engine address), so routing keeps the
    // setup page that is following the run.
    script("echo step one\n" + wait_for_release() + "echo step two\n");
    auto run = start({"install", "text"});
    ASSERT_TRUE(eventually([&] { return lines_emitted() == 1; }));

    on_second_launch(app, {"corvane", "--open=/settings/engine"});
    ASSERT_TRUE(shell.wait_for_call("focus main", 10));
    for (const auto& call : shell.calls()) EXPECT_EQ(call.rfind("navigate", 0), std::string::npos) << call;
    EXPECT_TRUE(state()["running"].get<bool>());

    release();
    auto answer = finish(run);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 0);
    EXPECT_EQ(state()["lines"], (nlohmann::json{"step one", "step two"}));
}

}  // namespace
}  // namespace corvane
