/*
 * Checks how SandboxTrial decides whether the sandbox can be used. Each test writes small shell
 * scripts named like the real programs into a temporary folder, starts a trial with that folder as
 * search path, and reads the verdict from finish. The scripts leave files in the same folder,
 * which tell whether a trial ran, with which arguments and under which process id. The last two
 * tests look at what becomes of the processes when a trial hangs or its owner goes away first.
 */
#include "shell/gtk/window_program/sandbox_trial.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_home.h"
#include "support/update_signing.h"

namespace corvane::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder for PATH with stand-ins for bwrap and xdg-dbus-proxy.
class SandboxTrialTest : public ::testing::Test {
protected:
    // A second call with the same name replaces the program. The script changes into the folder
    // first, so its relative file names land where noted() looks.
    void program(const std::string& name, const std::string& body) {
        fs::path file = dir.path() / name;
        std::ofstream(file) << "#!/bin/sh\ncd '" << dir.path().string() << "'\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    // The search path begins with a relative and an empty entry, and the programs must still be
    // found in the folder behind them.
    SandboxVerdict trial(std::chrono::milliseconds limit = 5s, const std::string& runtime_dir = "/run/user/1000") {
        return SandboxTrial::start("relative/bin::" + dir.path().string(), runtime_dir).finish(limit);
    }
    std::string noted(const std::string& name) { return testing::read_file(dir.path() / name); }

    testing::TempDir dir;
};

TEST_F(SandboxTrialTest, UsableOnlyWhenBothProgramsAreThereAndTheTrialSucceeds) {
    auto verdict = trial();
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.why_not, "bwrap is not installed (Debian: bubblewrap)");

    // The args file doubles as the sign that bwrap was run at all.
    program("bwrap", "echo \"$@\" > args");
    verdict = trial();
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.why_not, "xdg-dbus-proxy is not installed (Debian: xdg-dbus-proxy)");
    EXPECT_FALSE(fs::exists(dir.path() / "args")) << "no trial without the proxy";

    program("xdg-dbus-proxy", "exit 0");
    verdict = trial();
    EXPECT_TRUE(verdict.usable) << verdict.why_not;
    EXPECT_EQ(noted("args"), "--unshare-all --die-with-parent --ro-bind / / true\n");

    // User namespaces turned off: bwrap fails.
    program("bwrap", "echo 'bwrap: No permissions to creating new namespace' >&2; exit 1");
    verdict = trial();
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.why_not,
              "bwrap cannot make its namespaces here (exit status 1; unprivileged user namespaces may be turned off)");
    // The script ends by a signal, so there is no exit status to report.
    program("bwrap", "kill -SEGV $$");
    EXPECT_FALSE(trial().usable);
}

// WebKit's longest proxy socket is RUNTIME/webkitgtk/a11y-proxy-XXXXXX: 28 characters after the
// runtime folder, and a Unix socket's path holds at most 107.
TEST_F(SandboxTrialTest, ARuntimeFolderTooLongForWebKitsProxySocketsKeepsTheSandboxOff) {
    program("xdg-dbus-proxy", "exit 0");
    program("bwrap", "echo ran > ran");
    // "/tmp/" has 5 characters, so this path has 79, and 79 + 28 = 107 just fits. One more
    // character makes 108.
    std::string longest_fitting = "/tmp/" + std::string(79 - 5, 'r');
    auto verdict = trial(5s, longest_fitting);
    EXPECT_TRUE(verdict.usable) << verdict.why_not;

    // Removes the first trial's mark, so that the check below speaks for the second one.
    fs::remove(dir.path() / "ran");
    verdict = trial(5s, longest_fitting + "r");
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.why_not,
              "the runtime folder's path (XDG_RUNTIME_DIR, 80 characters) is too long for WebKit's D-Bus proxy "
              "sockets (at most 79)");
    EXPECT_FALSE(fs::exists(dir.path() / "ran")) << "no trial when the sandbox cannot be used anyway";
}

TEST_F(SandboxTrialTest, ATrialThatHangsIsEndedAtTheLimitWithWhatItStarted) {
    program("xdg-dbus-proxy", "exit 0");
    // The shell stays as the parent of a background sleep, which gives two processes to end.
    program("bwrap", "echo $$ > pid; sleep 30 & echo $! > child; wait");
    auto verdict = trial(300ms);
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.why_not, "the trial run of bwrap did not end within 300 ms");
    ASSERT_FALSE(noted("pid").empty());
    // Signal 0 only asks whether the process exists. A zombie would still count, so failure means
    // it was reaped too.
    EXPECT_NE(kill(std::stoi(noted("pid")), 0), 0) << "the trial was reaped";
    // Its own child was in its process group: ended with it (gone, or a zombie for init to reap).
    auto child = noted("child");
    ASSERT_FALSE(child.empty());
    // The signal is sent; the kernel may take a moment to end the process.
    auto ended = [path = "/proc/" + std::to_string(std::stoi(child)) + "/stat"](std::string& state) {
        state = testing::read_file(path);
        return state.empty() || state.find(") Z ") != std::string::npos;
    };
    std::string state;
    // Polls for about two seconds at most.
    for (int tries = 0; tries < 100 && !ended(state); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended(state)) << state;
}

TEST_F(SandboxTrialTest, ATrialNeverFinishedIsEndedWithItsOwner) {
    program("xdg-dbus-proxy", "exit 0");
    // With exec the sleep takes over the shell's process id, so the noted one is the program still
    // running.
    program("bwrap", "echo $$ > pid; exec sleep 30");
    {
        auto started = SandboxTrial::start(dir.path().string(), "/run/user/1000");
        // Waits until the program is really running; otherwise the trial could end before there
        // was anything to stop.
        for (int i = 0; i < 200 && noted("pid").empty(); ++i) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(noted("pid").empty());
    // There is no polling here: the process must be gone and reaped by the time the destructor
    // returns.
    EXPECT_NE(kill(std::stoi(noted("pid")), 0), 0);
}

}  // namespace
}  // namespace corvane::gtk
