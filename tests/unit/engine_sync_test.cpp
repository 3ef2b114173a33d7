/*
 * Runs the engine sync against small shell scripts written for each test and checks what it
 * reports, how long it waits and what it leaves in the app's run state. The fixture writes a
 * script into a temporary bundle and calls the sync; the script leaves its notes in files, while
 * the test app records notifications and waits. Exit 0 ends the sync, 3 means try again after 600
 * seconds, 4 means wait for an unmetered connection, and other endings are reported as failures.
 * The slot in running.pid is shared with page runs, so the sync must claim it before a run and
 * free it afterwards. Tests that look at the app during a run call the sync on a second thread and
 * hold the script back with a file named go.
 */
#include "update/engine_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/runner.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/update_signing.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Notes = std::vector<std::pair<std::string, std::string>>;
using testing::read_file;

class EngineSync : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell is given the outer Resources folder, while script and archive lie in the
        // resources folder inside it; sync_engine has to find them from there.
        resources = dir.path() / "Resources" / "resources";
        fs::create_directories(resources);
        std::ofstream(resources / "engine.tar.gz") << "archive";
        test = testing::make_test_app();
        test->shell.resources = (dir.path() / "Resources").string();
    }

    // A setup script that notes how it was started and counts its runs ($run), then does `body`.
    void script(const std::string& body) {
        // The single quotes keep the path one word for the shell. The script changes into this
        // folder first, so args, runs and the other notes land where the tests read them.
        std::string d = "'" + dir.path().string() + "'";
        std::ofstream(resources / "node-setup.sh")
            << "cd " << d << "\n"
            << "echo \"$@\" > args\n"
            << "run=0; [ -e runs ] && read -r run < runs; run=$((run + 1)); echo $run > runs\n"
            << body << "\n";
        // The count starts again with each new script. Removing a file that does not exist is no
        // error, so the first call needs no check.
        fs::remove(dir.path() / "runs");
    }

    // Returns after the last run and wait, with the diagnostics as text; an empty string means
    // that nothing was reported.
    std::string sync() {
        std::ostringstream diagnostics;
        sync_engine_with(app(), (resources / "node-setup.sh").string(), (resources / "engine.tar.gz").string(),
                         diagnostics);
        return diagnostics.str();
    }

    // Looks the app up on each call, because several tests replace `test` halfway through.
    App& app() { return *test->app; }
    // Copies the process id out of the shared state; nullopt means that no run holds the slot.
    std::optional<std::uint32_t> slot() {
        return app().running.pid.with([](std::optional<std::uint32_t>& pid) { return pid; }).value();
    }
    // Claims the slot as another run would, or frees it when given nullopt.
    void hold_slot(std::optional<std::uint32_t> value) {
        ASSERT_TRUE(app().running.pid.with([&](std::optional<std::uint32_t>& pid) { pid = value; }));
    }
    // A script that never ran leaves no count, and std::stoi throws on empty text, so that case is
    // answered with 0. The line feed after the number is ignored.
    int runs() { return read_file(dir.path() / "runs").empty() ? 0 : std::stoi(read_file(dir.path() / "runs")); }
    // The seconds turn into milliseconds to match the clock's record: waits(2, 600s) is two
    // entries of 600000 ms.
    std::vector<std::chrono::milliseconds> waits(int count, std::chrono::seconds each) {
        return std::vector<std::chrono::milliseconds>(count, each);
    }

    // Members are destroyed in reverse order, so the app goes before the folder that its shell
    // points into.
    testing::TempDir dir;
    fs::path resources;
    std::unique_ptr<testing::TestApp> test;
};

TEST_F(EngineSync, ActsOnTheScriptsOutputAndExitCode) {
    // The UTF-8 bytes of U+FFFD, the replacement character expected wherever the script printed an
    // invalid byte.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string body;
        Notes notes;
        std::string diagnostic;
    };
    // The marker is matched as exact text, so a blank after the colon hides it and a stray byte
    // before it does not. The version comes from the last line that is a JSON object with a string
    // version: in the third case the trailing text, the array, the number and the plain line are
    // passed over and 2.0 is left. A failed run reports the whole line that holds "error" in
    // quotes, JSON or not, and a changed marker then counts for nothing.
    const Case cases[] = {
        {"changed, with version",
         R"(echo '{"step":"update","status":"running"}'; echo '{"step":"update","changed":true}'; echo '{"version":"2.0.1"}')",
         {{"Engine updated", "The engine now runs version 2.0.1"}},
         ""},
        {"changed, no string version",
         R"(printf '{"changed":true}\n{"version":2}\nversion: 3\n')",
         {{"Engine updated", "The engine now runs version "}},
         ""},
        {"the version nearest the end wins",
         R"(printf '{"changed":true,"version":"1.0"}\n{"version":"2.0","n":1}\nnot json\n{"version":5}\n["version"]\n{"version":"3.0"} trailing\n')",
         {{"Engine updated", "The engine now runs version 2.0"}},
         ""},
        {"marker with a blank", R"(echo '{"changed": true,"version":"2.0.1"}')", {}, ""},
        {"changed false", R"(echo '{"changed":false,"version":"2.0.1"}')", {}, ""},
        {"no marker, exit 0", R"(echo '{"step":"update","status":"done"}')", {}, ""},
        {"last line without line feed",
         R"(printf '{"version":"6.1"}\n{"changed":true,"version":"6.2"}')",
         {{"Engine updated", "The engine now runs version 6.2"}},
         ""},
        {"CRLF line ends",
         R"(printf '{"changed":true}\r\n{"version":"4.0"}\r\n')",
         {{"Engine updated", "The engine now runs version 4.0"}},
         ""},
        {"invalid UTF-8",
         R"(printf '\xff{"changed":true}\n{"version":"5\xc3"}\n')",
         {{"Engine updated", "The engine now runs version 5" + fffd}},
         ""},
        {"exit 1, error record in the middle",
         R"(printf '{"step":"a"}\n{"step":"b","error":"disk full"}\n{"step":"c","status":"failed"}\n'; exit 1)",
         {},
         "[update] engine update failed: {\"step\":\"b\",\"error\":\"disk full\"}\n"},
        {"exit 1, no error line",
         R"(echo '{"step":"a","status":"failed","changed":true}'; exit 1)",
         {},
         "[update] engine update failed: \n"},
        {"exit 2, error in plain text",
         R"(echo 'the "error" was here'; exit 2)",
         {},
         "[update] engine update failed: the \"error\" was here\n"},
        {"CRLF and invalid UTF-8 in the failure line",
         R"(printf '{"error":"bad \xfe"}\r\n{"step":"x"}\r\n'; exit 1)",
         {},
         "[update] engine update failed: {\"error\":\"bad " + fffd + "\"}\n"},
        {"killed",
         R"(echo '{"error":"stopped"}'; kill -KILL $$)",
         {},
         "[update] engine update failed: {\"error\":\"stopped\"}\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh app for each case keeps the notifications and waits of earlier cases out of the
        // comparisons.
        test = testing::make_test_app();
        script(each.body);
        EXPECT_EQ(sync(), each.diagnostic);
        EXPECT_EQ(test->shell.notifications(), each.notes);
        EXPECT_EQ(runs(), 1);
        // However the script ended, even by a signal, the slot must be free again, or later runs
        // would find it taken.
        EXPECT_EQ(slot(), std::nullopt);
        EXPECT_TRUE(test->clock.sleeps().empty());
    }
}

TEST_F(EngineSync, StartsTheUpdateStepAloneInItsGroupWithoutStandardError) {
    // The fifth field of /proc/PID/stat is the process group. The first four go into the throwaway
    // name _, the fifth into group, and the rest of the line into _ again.
    script(
        "readlink /proc/$$/fd/2 > stderr; echo 'goes nowhere' >&2\n"
        "read -r _ _ _ _ group _ < /proc/$$/stat; echo \"$$ $group\" > group");
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(read_file(dir.path() / "args"), "update " + (resources / "engine.tar.gz").string() + "\n");
    EXPECT_EQ(read_file(dir.path() / "stderr"), "/dev/null\n");
    std::istringstream group(read_file(dir.path() / "group"));
    // The two start values differ, so an empty or unreadable note cannot pass the comparison
    // below.
    long pid = 0, group_id = -1;
    group >> pid >> group_id;
    // Equal numbers mean that the script leads its own process group, so a signal to that group
    // reaches the script and its children but not the app.
    EXPECT_EQ(pid, group_id);
    EXPECT_TRUE(test->shell.events().empty()) << "the pages hear nothing of this run";
}

TEST_F(EngineSync, HoldsTheSlotWhileTheScriptRuns) {
    fs::path go = dir.path() / "go";
    // The loop ends by itself after 100 rounds of 0.1 seconds, so the script cannot hang for good
    // if go is never made.
    script(
        "echo $$ > pid\n"
        "for i in $(seq 100); do [ -e '" +
        go.string() +
        "' ] && break; sleep 0.1; done\n"
        "echo '{\"changed\":true,\"version\":\"7\"}'");
    std::thread syncing([&] { (void)sync(); });
    std::optional<std::uint32_t> held;
    // The slot is claimed on the other thread, so it is polled, for 1000 rounds of 10 ms at most,
    // about 10 seconds.
    for (int i = 0; i < 1000 && !held; ++i) {
        held = slot();
        if (!held) std::this_thread::sleep_for(10ms);
    }
    std::string script_pid;
    // The shell creates the pid file before it writes the number, so an empty text means not yet
    // and the loop goes on.
    for (int i = 0; i < 1000 && script_pid.empty(); ++i) {
        script_pid = read_file(dir.path() / "pid");
        if (script_pid.empty()) std::this_thread::sleep_for(10ms);
    }
    std::ofstream(go) << "";
    // The join comes before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    syncing.join();
    ASSERT_TRUE(held);
    // The slot holds the id of the script's own shell; the added line feed is the one echo writes.
    EXPECT_EQ(script_pid, std::to_string(*held) + "\n");
    EXPECT_EQ(slot(), std::nullopt);
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 7"}}));
}

TEST_F(EngineSync, NodeStateDescribesTheSyncWhileItsScriptRuns) {
    // The record of the last page run, as the runner leaves it.
    ASSERT_TRUE(app().running.args.with([](std::vector<std::string>& args) { args = {"install", "text"}; }));
    ASSERT_TRUE(app().running.lines.with([](std::vector<std::string>& lines) { lines = {"page line"}; }));
    fs::path go = dir.path() / "go";
    script("for i in $(seq 100); do [ -e '" + go.string() + "' ] && break; sleep 0.1; done\necho sync line");
    std::thread syncing([&] { (void)sync(); });
    for (int i = 0; i < 1000 && !slot(); ++i) std::this_thread::sleep_for(10ms);
    // The sync records itself just after it claims the slot.
    auto during = node_state(app());
    // The slot is taken a moment before args changes, so a first look may still show the page
    // run's "install". The state is read again for up to 2 seconds until it says "update".
    for (int i = 0; i < 200 && during && during.value()["args"] != nlohmann::json{"update"}; ++i) {
        std::this_thread::sleep_for(10ms);
        during = node_state(app());
    }
    std::ofstream(go) << "";
    syncing.join();

    ASSERT_TRUE(during) << during.error();
    // While the sync runs, the page run's lines are hidden and the list is empty.
    EXPECT_EQ(during.value(),
              (nlohmann::json{{"running", true}, {"args", {"update"}}, {"lines", nlohmann::json::array()}}));
    // The script printed "sync line", yet the lines hold just the page's entry: the sync's output
    // must not get into that record.
    EXPECT_EQ(node_state(app()).value(),
              (nlohmann::json{{"running", false}, {"args", {"install", "text"}}, {"lines", {"page line"}}}))
        << "the page run's record is back once the sync is done";
}

TEST_F(EngineSync, WaitsAndTriesAgainWithinItsBudget) {
    // Exit 3 twice, then done: 600-second waits between the runs.
    script(R"([ $run -lt 3 ] && exit 3; echo '{"changed":true,"version":"3.1.0"}')");
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(runs(), 3);
    // $run counts from 1, so runs 1 and 2 exit with 3 and run 3 reports the change: three runs
    // with two waits between them.
    EXPECT_EQ(test->clock.sleeps(), waits(2, 600s));
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 3.1.0"}}));

    // Always exit 3: 36 runs, then it gives up after the last wait, silently.
    test = testing::make_test_app();
    script("exit 3");
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(runs(), 36);
    // 36 waits of 600 seconds are six hours; the test clock notes them without sleeping. There are
    // as many waits as runs, since one follows the last run too.
    EXPECT_EQ(test->clock.sleeps(), waits(36, 600s));
    EXPECT_TRUE(test->shell.notifications().empty());
    EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(EngineSync, WaitsWhileAnotherRunHoldsTheSlot) {
    script(R"(echo '{"changed":true,"version":"8"}')");

    // A page's run lasts through all 36 waits: the script never runs and the slot stays the page's.
    hold_slot(4242);
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(test->clock.sleeps(), waits(36, 60s));
    // The sync did not claim this slot, so it must not clear it when it gives up; doing so would
    // make the page's run look finished.
    EXPECT_EQ(slot(), 4242u);
    EXPECT_TRUE(test->shell.notifications().empty());

    // The page's run ends during the third wait: the script runs right after it.
    test = testing::make_test_app();
    hold_slot(4242);
    // The hook is set after the new app is made, because the clock belongs to the app. The current
    // wait is already in the list when the hook runs, so a size of 3 means the third wait.
    test->clock.on_sleep = [&](std::chrono::milliseconds) {
        if (test->clock.sleeps().size() == 3) hold_slot(std::nullopt);
    };
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(test->clock.sleeps(), waits(3, 60s));
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 8"}}));

    // Both kinds of wait share the budget: 30 waits for a page's run leave 6 runs that exit 3.
    test = testing::make_test_app();
    script("exit 3");
    hold_slot(4242);
    test->clock.on_sleep = [&](std::chrono::milliseconds) {
        if (test->clock.sleeps().size() == 30) hold_slot(std::nullopt);
    };
    EXPECT_EQ(sync(), "");
    // The budget is 36 tries in all: 30 spent on the busy slot leave 6 for the script, each
    // followed by its 600-second wait.
    EXPECT_EQ(runs(), 6);
    auto expected = waits(30, 60s);
    for (auto wait : waits(6, 600s)) expected.push_back(wait);
    EXPECT_EQ(test->clock.sleeps(), expected);
}

TEST_F(EngineSync, FindsItsScriptAndArchiveInTheBundle) {
    script(R"(echo '{"changed":true,"version":"9"}')");
    sync_engine(app());
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 9"}}));

    // Without the archive nothing runs.
    fs::remove(resources / "engine.tar.gz");
    sync_engine(app());
    // The count file was not reset, so a second run would have made this 2.
    EXPECT_EQ(runs(), 1);
}

// The script as the setup script behaves with CORVANE_NO_DOWNLOADS: exit 4 when its update
// would download models, which here it would. Each run notes the variable's value in `held`.
constexpr const char* WOULD_DOWNLOAD = R"(echo "${CORVANE_NO_DOWNLOADS:-no}" >> held
[ -n "${CORVANE_NO_DOWNLOADS-}" ] && exit 4
echo '{"changed":true,"version":"9"}')";

TEST_F(EngineSync, OnAMeteredConnectionAnUpdateThatDownloadsNothingRunsAtOnce) {
    script(R"(echo "${CORVANE_NO_DOWNLOADS:-no}" >> held; echo '{"changed":true,"version":"9"}')");
    app().downloads_wait = true;
    EXPECT_EQ(sync(), "");
    // The variable is set to 1 for the script, which decides for itself whether the update needs a
    // download; this one does not, so it finishes in its first run.
    EXPECT_EQ(read_file(dir.path() / "held"), "1\n") << "the script was told to download nothing";
    EXPECT_TRUE(test->clock.sleeps().empty());
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 9"}}));

    // Unmetered, the script may download.
    fs::remove(dir.path() / "held");
    app().downloads_wait = false;
    sync();
    EXPECT_EQ(read_file(dir.path() / "held"), "no\n");
}

TEST_F(EngineSync, AnUpdateThatWouldDownloadWaitsForTheConnectionAndSaysSo) {
    script(WOULD_DOWNLOAD);
    app().downloads_wait = true;
    int looks = 0;
    // The hook runs inside each wait, between the first run, which ended with exit 4, and the
    // second. The third look ends the metered state, so the sync goes on after three waits.
    test->clock.on_sleep = [&](std::chrono::milliseconds) {
        EXPECT_TRUE(app().held_downloads.any()) << "the status line names the wait";
        EXPECT_EQ(runs(), 1) << "no run while the connection is metered";
        if (++looks == 3) app().downloads_wait = false;
    };
    EXPECT_EQ(sync(), "");
    // The first run was told to download nothing; the second, made after the wait, no longer has
    // the variable and may download.
    EXPECT_EQ(read_file(dir.path() / "held"), "1\nno\n");
    EXPECT_EQ(test->clock.sleeps(), waits(3, 60s));
    EXPECT_FALSE(app().held_downloads.any());
    EXPECT_EQ(test->shell.notifications(), (Notes{{"Engine updated", "The engine now runs version 9"}}));
}

TEST_F(EngineSync, TheUsersCheckForUpdatesLetsAWaitingDownloadGoOnAMeteredConnection) {
    script(WOULD_DOWNLOAD);
    app().downloads_wait = true;
    test->clock.on_sleep = [&](std::chrono::milliseconds) {
        // The user's request comes during the second wait and is enough to end it, although
        // downloads_wait stays true throughout.
        if (test->clock.sleeps().size() == 2) app().held_downloads.user_asked();
    };
    sync();
    EXPECT_EQ(read_file(dir.path() / "held"), "1\nno\n");
    EXPECT_EQ(test->clock.sleeps(), waits(2, 60s));
    EXPECT_TRUE(app().downloads_wait) << "still metered";
}

TEST_F(EngineSync, AWaitForTheConnectionUsesUpNoAttempt) {
    // Exit 4, then the engine stays busy: all 36 tries still come after the wait.
    script(R"([ -n "${CORVANE_NO_DOWNLOADS-}" ] && exit 4; exit 3)");
    app().downloads_wait = true;
    // The connection becomes free during the first wait. The hook also runs in the later waits,
    // where setting false again changes nothing.
    test->clock.on_sleep = [&](std::chrono::milliseconds) { app().downloads_wait = false; };
    sync();
    // One run ends with exit 4 and 36 with exit 3. Had the wait for the connection used up a try,
    // there would be 36 runs in all.
    EXPECT_EQ(runs(), 37);
    auto expected = waits(1, 60s);
    for (auto wait : waits(36, 600s)) expected.push_back(wait);
    EXPECT_EQ(test->clock.sleeps(), expected);
}

}  // namespace
}  // namespace corvane::update
