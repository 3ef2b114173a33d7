// An update cut short at every step. The install runs in a process of its own under strace, which
// kills it on entry to its N-th call that makes, renames, removes or flushes something (tar's
// own calls count too), for N = 1, 2, … until an install runs to its end. After each cut the
// next start's tidying runs, and the installed app must start, as the old version or as the new
// one, whole, with nothing left beside it. The same again on a file system that cannot trade two
// folders in one step (renameat2 answers EINVAL), where the update falls back to two renames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "support/update_signing.h"
#include "update/installer.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr const char* CUT_CALLS = "rename,renameat,unlink,unlinkat,rmdir,mkdir,mkdirat,fsync,fdatasync";
constexpr int MOST_STEPS = 400;

// A bundle of a few files in a few folders, each saying which version it belongs to.
std::map<std::string, std::string> bundle_files(const std::string& version) {
    return {{"Contents/MacOS/corvane", "#!/bin/sh\necho " + version + "\n"},
            {"Contents/MacOS/corvane-window", "window " + version + "\n"},
            {"Contents/Resources/resources/node-setup.sh", "# setup " + version + "\n"},
            {"Contents/Resources/icons/corvane.svg", "<svg>" + version + "</svg>\n"}};
}

// The child: one install of the archive, as the updater does it, under the folder's lock.
TEST(CutChild, Install) {
    const char* archive = std::getenv("CORVANE_CUT_ARCHIVE");
    const char* bundle = std::getenv("CORVANE_CUT_BUNDLE");
    if (!archive || !bundle) GTEST_SKIP() << "run by UpdateCut";
    InstallLock lock(fs::path(bundle).parent_path());
    ASSERT_TRUE(lock.held());
    auto installed = install_bundle(archive, bundle);
    ASSERT_TRUE(installed) << installed.error();
}

class UpdateCut : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "needs strace";
        std::ofstream(archive, std::ios::binary)
            << testing::make_archive(dir.path(), "Corvane.app", bundle_files("new"));
    }

    fs::path folder() const { return dir.path() / "Applications"; }
    fs::path bundle() const { return folder() / "Corvane.app"; }

    void install_old() {
        fs::remove_all(folder());
        for (const auto& [relative, content] : bundle_files("old")) {
            fs::create_directories((bundle() / relative).parent_path());
            std::ofstream(bundle() / relative, std::ios::binary) << content;
        }
        fs::permissions(bundle() / BUNDLE_EXECUTABLE, fs::perms::owner_all);
    }

    // Runs the install killed on entry to its call `step`; answers whether it ran to its end.
    bool install_cut_at(int step, bool exchange) {
        std::vector<std::string> args{"strace", "-f", "-qq", "-o", "/dev/null"};
        std::string calls = CUT_CALLS;
        if (exchange) {
            calls += ",renameat2";
        } else {
            args.insert(args.end(), {"-e", "inject=renameat2:error=EINVAL"});
        }
        args.insert(args.end(), {"-e", "trace=" + calls + (exchange ? "" : ",renameat2"), "-e",
                                 "inject=" + calls + ":signal=KILL:when=" + std::to_string(step),
                                 fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=CutChild.Install"});
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            setenv("CORVANE_CUT_ARCHIVE", archive.c_str(), 1);
            setenv("CORVANE_CUT_BUNDLE", bundle().c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // LeakSanitizer cannot run under ptrace
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execvp("strace", argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A cut ends everything the update started, as a power cut or a logout would.
        kill(-child, SIGKILL);
        for (int i = 0; i < 500 && kill(-child, 0) == 0; ++i) usleep(10000);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The version the installed app starts as, when it starts and is whole.
    std::string started_version() {
        FILE* run = popen(("'" + (bundle() / BUNDLE_EXECUTABLE).string() + "' 2>&1").c_str(), "r");
        if (!run) return "cannot run";
        char line[64] = {};
        std::string said = std::fgets(line, sizeof line, run) ? line : "";
        pclose(run);
        if (!said.empty() && said.back() == '\n') said.pop_back();
        if (said != "old" && said != "new") return "did not start: " + said;
        for (const auto& [relative, content] : bundle_files(said))
            if (read_file(bundle() / relative) != content) return said + ", but " + relative + " is not";
        return said;
    }

    std::vector<std::string> beside() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path() != bundle()) names.push_back(entry.path().filename().string());
        return names;
    }

    void cut_at_every_step(bool exchange) {
        int steps = 0;
        for (int step = 1; step <= MOST_STEPS; ++step, ++steps) {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            install_old();
            bool finished = install_cut_at(step, exchange);
            tidy_beside(bundle());  // the next start
            std::string version = started_version();
            EXPECT_TRUE(version == "old" || version == "new") << version;
            EXPECT_EQ(beside(), std::vector<std::string>{});
            if (finished) {
                EXPECT_EQ(version, "new") << "an install that ran to its end";
                break;
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(steps, 10) << "the cuts came at too few steps to mean much";
        EXPECT_LT(steps, MOST_STEPS) << "the install never ran to its end";
    }

    testing::TempDir dir;
    fs::path archive = dir.path() / "update.tar.gz";
};

TEST_F(UpdateCut, EveryCutLeavesTheOldOrTheNewApp) {
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    if (exchange_paths(dir.path() / "a", dir.path() / "b")) GTEST_SKIP() << "this file system cannot trade folders";
    cut_at_every_step(/*exchange=*/true);
}

TEST_F(UpdateCut, EveryCutOfTheTwoRenamesLeavesTheOldOrTheNewAppAtTheNextStart) {
    cut_at_every_step(/*exchange=*/false);
}

}  // namespace
}  // namespace corvane::update
