// The app's own small files (the pause flag, the autostart entry, and what the shared helper
// writes) survive a crash or a power cut: written to a temporary file beside, flushed, renamed
// over, the folder flushed; a failed write leaves the old file and nothing beside it.
#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "jobs/job_gate.h"
#include "lib/launch_at_login.h"
#include "support/disk_full.h"
#include "support/durable_trace.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"
#include "support/update_signing.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A directory iterator gives entries in no set order, so the names are sorted; a test can then
// compare the whole list, and a leftover temporary file shows up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DurableFile, ReplacesTheWholeFileWithItsModeAndLeavesNothingBeside) {
    testing::TempDir dir;
    fs::path file = dir.path() / "settings.ini";
    // The result counts as true when the write failed, so ASSERT_FALSE here asks for success.
    ASSERT_FALSE(write_file_durably(file, "first\n", 0600));
    ASSERT_FALSE(write_file_durably(file, "second\n", 0600));
    EXPECT_EQ(read_file(file), "second\n");
    // Mode 0600 is owner read plus owner write. The mask keeps all nine permission bits, so a bit
    // left on for the group or others fails the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(DurableFile, AFailedWriteKeepsTheOldFileAndLeavesNothingBeside) {
    testing::TempDir dir;
    fs::path file = dir.path() / "settings.ini";
    ASSERT_FALSE(write_file_durably(file, "old\n"));
    {
        // The new text is 21 bytes, well past the 4 given here. The inner braces end the guard
        // before the folder is read back.
        testing::DiskFullAt full(4);
        EXPECT_TRUE(write_file_durably(file, "more than four bytes\n"));
    }
    EXPECT_EQ(read_file(file), "old\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.ini"});
    // A missing parent folder is reported as a failure.
    EXPECT_TRUE(write_file_durably(dir.path() / "no-such-folder" / "file", "x"));
}

// The children: each writes one file into CORVANE_DURABLE_DIR, as the app does.
class DurableChild : public ::testing::Test {
protected:
    // In a plain run of the test program the variable is unset, and a skip in SetUp keeps the test
    // body from running with an empty folder path.
    void SetUp() override {
        const char* dir = std::getenv("CORVANE_DURABLE_DIR");
        if (!dir) GTEST_SKIP() << "run by DurableWrites";
        folder = dir;
    }
    fs::path folder;
};

TEST_F(DurableChild, Helper) {
    ASSERT_FALSE(write_file_durably(folder / "file", "content\n"));
}

TEST_F(DurableChild, PauseFlag) {
    testing::FakeDesktop desktop;
    SystemClock clock;
    JobGate gate(folder / "worker.pause", &desktop, &desktop, clock, JobGate::Timing{});
    gate.start();
    gate.toggle_pause();
}

TEST_F(DurableChild, AutostartEntry) {
    Env env;
    // With the config folder set here, the entry lands in autostart/Corvane.desktop below the
    // traced folder and not in the user's own settings.
    env.config_home = folder.string();
    ASSERT_TRUE(make_xdg_autostart("/opt/corvane/corvane", env)->enable().ok());
}

TEST(DurableWrites, EachOfTheAppsFilesIsFlushedBeforeAndAfterItsRename) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "needs strace";
    struct Case {
        const char* child;
        fs::path written;  // under the folder
    };
    const Case cases[] = {
        {"Helper", "file"},
        {"PauseFlag", "worker.pause"},
        {"AutostartEntry", "autostart/Corvane.desktop"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.child);
        testing::TempDir dir;
        // The children write into a folder of their own, so the trace file beside it stays out of
        // the folder under test.
        fs::path folder = dir.path() / "files";
        fs::create_directories(folder);
        auto lines = testing::trace_child(std::string("DurableChild.") + each.child,
                                          {{"CORVANE_DURABLE_DIR", folder.string()}}, dir.path() / "trace");
        // The check answers with text that names what is missing, so an empty string means that
        // the flushes and the rename were all found for this path.
        EXPECT_EQ(testing::durable_write_missing(lines, folder / each.written), "");
    }
}

}  // namespace
}  // namespace corvane
