// The setup runner against small fake scripts in a temporary bundle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "base/child_process.h"
#include "lib/lifecycle.h"
#include "lib/runner.h"
#include "support/fake_engine_load.h"
#include "support/fake_shell.h"
#include "support/setup_runs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::Lines;

// Checks, at the moment of each emit, that the page could already find the line in node_state:
// every "node-line" after its line is recorded, "node-done" after the run left Running and after
// its last line.
class OrderCheckingShell : public testing::FakeShell {
public:
    // Checks before passing the event on, and on the thread that emits it, so the state compared
    // is the one a page would find on receiving the event.
    void emit(const std::string& event, const nlohmann::json& payload) override {
        if (app) check(event, payload);
        FakeShell::emit(event, payload);
    }

    // Set by the fixture's constructor; while it is null, events are recorded without checks.
    App* app = nullptr;
    // Tests print front() with a failed check that this is empty; the streamed text is evaluated
    // on failure alone, so an empty list is not read.
    std::vector<std::string> violations;

private:
    // Compared with the number of recorded lines, and set back to zero by "node-done" so that a
    // test may run several scripts.
    std::size_t lines_emitted = 0;  // in the current run

    void check(const std::string& event, const nlohmann::json& payload) {
        // Size and last line are copied under one hold of the lock, so they belong to the same
        // moment.
        auto recorded = app->running.lines.with([](Lines& lines) {
            return std::pair{lines.size(), lines.empty() ? std::string() : lines.back()};
        });
        // A poisoned lock gives no value, and then there is nothing to compare.
        if (!recorded) return;
        auto [count, last] = recorded.value();
        if (event == "node-line") {
            ++lines_emitted;
            // Record and events must go in step. At the third "node-line" the record has to hold
            // exactly three lines, the third equal to the payload; a record that has run ahead to
            // four is reported as well.
            if (count != lines_emitted || last != payload.get<std::string>())
                violations.push_back("node-line before its line was recorded: " + payload.dump());
        } else if (event == "node-done") {
            // A page may start the next step as soon as it sees "node-done", and a pid still held
            // then would get that step refused.
            auto running = app->running.pid.with([](std::optional<std::uint32_t>& pid) { return pid.has_value(); });
            if (running.value()) violations.push_back("node-done while the run still held pid");
            // Catches a line recorded but not yet emitted when the run is declared over.
            if (count != lines_emitted) violations.push_back("node-done before the last line");
            lines_emitted = 0;
        }
    }
};

class Runner : public testing::SetupRunTest<OrderCheckingShell> {
protected:
    Runner() { shell.app = &app; }

    Lines recorded_lines() {
        // Returns a copy made under the lock, so the caller can compare it while a run goes on.
        return app.running.lines.with([](Lines& lines) { return lines; }).value();
    }
    std::size_t events_named(const std::string& name) {
        std::size_t count = 0;
        // The comparison counts as 1 or 0, so the sum is the number of matching events.
        for (const auto& event : shell.events()) count += event.name == name;
        return count;
    }
    // The "node-line" payloads in order, and checks that "node-done" came last with `code`.
    Lines emitted_lines_ending_with_done(int code) {
        // Looks at the shell's whole log, so it suits tests with a single run: a "node-done" from
        // an earlier run would stand where a line is expected.
        auto events = shell.events();
        Lines lines;
        EXPECT_FALSE(events.empty());
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i + 1 == events.size()) {
                EXPECT_EQ(events[i].name, "node-done");
                EXPECT_EQ(events[i].payload, code);
            } else {
                EXPECT_EQ(events[i].name, "node-line");
                lines.push_back(events[i].payload.get<std::string>());
            }
        }
        return lines;
    }
};

TEST_F(Runner, AcceptedListsRunTheScriptWithThemAndTheArchiveForInstallAndUpdate) {
    // Prints its arguments one to a line, so the recorded lines are exactly what the script was
    // given. Exit status 7 shows that the answer is the script's own and not a default.
    script("printf '%s\\n' \"$@\"; exit 7\n");
    // The runner hands over the path with symbolic links resolved, so the expected one is resolved
    // too.
    std::string archive = fs::canonical(resources() / "engine.tar.gz").string();
    struct Case {
        Lines args;
        bool gets_archive;
    };
    const Case cases[] = {
        {{"check"}, false},
        {{"status"}, false},
        {{"start"}, false},
        {{"stop"}, false},
        {{"restart"}, false},
        {{"uninstall"}, false},
        {{"uninstall", "--all"}, false},
        {{"install", "text"}, true},
        {{"install", "full"}, true},
        {{"update"}, true},
    };
    for (const auto& [args, gets_archive] : cases) {
        SCOPED_TRACE(args.front() + " with " + std::to_string(args.size()) + " argument(s)");
        auto answer = run(args);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), 7);

        // {"install", "text"} should reach the script as three arguments: install, text and the
        // archive's path.
        Lines expected = args;
        if (gets_archive) expected.push_back(archive);
        EXPECT_EQ(recorded_lines(), expected);
        auto state = node_state(app);
        ASSERT_TRUE(state.ok());
        // args holds the step as the page asked for it; the archive that the runner added shows up
        // in the lines, not here.
        EXPECT_EQ(state.value(), (nlohmann::json{{"running", false}, {"args", args}, {"lines", expected}}));
    }
    EXPECT_TRUE(shell.violations.empty()) << shell.violations.front();
}

// Records whether a setup script ran when the limit was laid beside the engine's unit.
class LoadSeeingRuns : public testing::FakeEngineLoad {
public:
    explicit LoadSeeingRuns(App& app) : app_(app) {}
    void before_install(int at_login) override {
        // The pid slot is filled while a script runs, so an empty slot means that none has
        // started.
        auto held = app_.running.pid.with([](std::optional<std::uint32_t>& pid) { return pid.has_value(); });
        // An unreadable slot counts as a script that ran, so the test fails instead of passing on
        // no evidence.
        script_ran_then = !held || held.value();
        FakeEngineLoad::before_install(at_login);
    }
    bool script_ran_then = false;

private:
    App& app_;
};

TEST_F(Runner, AnInstallLaysTheProcessorLimitBesideTheUnitBeforeTheScriptRuns) {
    auto load = std::make_unique<LoadSeeingRuns>(app);
    // Taken before the move: the app owns the object from then on, and this reference stays good
    // as long as app.engine_load is not replaced.
    auto& seen = *load;
    app.engine_load = std::move(load);
    app.processor_limit = 25;
    script("exit 0\n");
    // These three steps run first, so that the list of installs is known to be empty before the
    // real install.
    for (const Lines& args : {Lines{"start"}, Lines{"update"}, Lines{"check"}}) ASSERT_TRUE(run(args).ok());
    EXPECT_TRUE(seen.installs.empty()) << "only an install makes the unit and starts it";
    ASSERT_TRUE(run({"install", "text"}).ok());
    EXPECT_EQ(seen.installs, std::vector<int>{25});
    EXPECT_FALSE(seen.script_ran_then);
}

TEST_F(Runner, OtherListsAreRefusedByNameWithoutRunningAnything) {
    fs::path marker = dir.path() / "ran";
    // Any run, even one that ends in an error, would leave the marker behind.
    script("touch '" + marker.string() + "'\n");
    // Lists are compared word by word, so case, order, extra words and a trailing space all
    // matter. The refusal joins the words with single spaces: an empty word shows as two spaces in
    // a row, and {"uninstall --all"} reads like an accepted step though it is a single word.
    const std::pair<Lines, std::string> cases[] = {
        {{}, "unknown setup step: "},
        {{""}, "unknown setup step: "},
        {{"install"}, "unknown setup step: install"},
        {{"install", "Text"}, "unknown setup step: install Text"},
        {{"status", "extra"}, "unknown setup step: status extra"},
        {{"Check"}, "unknown setup step: Check"},
        // The unit's own step before each start of the engine, never the page's.
        {{"repair"}, "unknown setup step: repair"},
        {{"check "}, "unknown setup step: check "},
        {{"update", "/tmp/other.tar.gz"}, "unknown setup step: update /tmp/other.tar.gz"},
        {{"uninstall", "--all", "now"}, "unknown setup step: uninstall --all now"},
        {{"install", "text", "/tmp/other.tar.gz"}, "unknown setup step: install text /tmp/other.tar.gz"},
        {{"--all", "uninstall"}, "unknown setup step: --all uninstall"},
        // A step's words are the arguments, one each: not one argument holding them all.
        {{"uninstall --all"}, "unknown setup step: uninstall --all"},
        {{"uninstall", "", "--all"}, "unknown setup step: uninstall  --all"},
    };
    for (const auto& [args, text] : cases) {
        auto answer = run_node(app, args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), text);
    }
    EXPECT_FALSE(fs::exists(marker));
    // A refusal comes back as the call's answer alone; a "node-done" would tell the page that a
    // run had ended.
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Runner, MissingResourcesEndTheCallBeforeAnythingStarts) {
    script("printf '%s\\n' \"$@\"\n");
    // Just the steps that are handed the archive depend on it: install fails here, while status
    // below still runs.
    fs::remove(resources() / "engine.tar.gz");
    auto install = run_node(app, {"install", "text"});
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error(), "resource not found: resources/engine.tar.gz");
    auto status = run({"status"});  // needs no archive
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(recorded_lines(), Lines{"status"});

    fs::remove(resources() / "node-setup.sh");
    auto check = run_node(app, {"check"});
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), "resource not found: resources/node-setup.sh");

    // With no resource directory known to the shell, the lookup itself fails, whatever the name.
    shell.resources.reset();
    EXPECT_FALSE(resource(app, "node-setup.sh").ok());
    // The refused calls left the last run's record alone.
    EXPECT_EQ(node_state(app).value(),
              (nlohmann::json{{"running", false}, {"args", {"status"}}, {"lines", {"status"}}}));
}

TEST_F(Runner, ResourceIsAnAbsolutePathWithUnreadableBytesReplaced) {
    auto path = resource(app, "engine.tar.gz");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(fs::path(path.value()).is_absolute());
    EXPECT_TRUE(fs::equivalent(path.value(), resources() / "engine.tar.gz"));

    // The byte 0xff cannot occur in UTF-8, yet Linux allows it in a file name, so such a path can
    // turn up and must still become valid text.
    fs::path odd = dir.path() / "Odd\xff.app" / "Contents" / "Resources";
    fs::create_directories(odd / "resources");
    write(odd / "resources" / "node-setup.sh", "");
    // The shell names the parent directory; the lookup adds "resources/" itself.
    shell.resources = odd.string();
    auto replaced = resource(app, "node-setup.sh");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. One bad byte becomes one
    // such character, and the rest of the path is unchanged.
    EXPECT_NE(replaced.value().find("Odd\xEF\xBF\xBD.app/Contents/Resources/resources/node-setup.sh"),
              std::string::npos);
}

TEST_F(Runner, LinesLoseTheirLfAndOneCrBeforeIt) {
    // Covers each ending: "one" loses CR and LF, "two" its LF, the blank line stays as an empty
    // one, "three" keeps the first of its two CRs, and the final text counts as a line although no
    // LF follows it.
    script("printf 'one\\r\\ntwo\\n\\nthree\\r\\r\\n{\"step\":\"tools\"}\\nlast without end'\n");
    auto answer = run({"check"});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 0);
    Lines expected{"one", "two", "", "three\r", R"({"step":"tools"})", "last without end"};
    EXPECT_EQ(recorded_lines(), expected);
    EXPECT_EQ(emitted_lines_ending_with_done(0), expected);
}

TEST_F(Runner, LinesLongerThanTheBufferArriveWhole) {
    // A million bytes without a line feed, then one from echo. The short line after it shows that
    // reading goes on at the right place.
    script("head -c 1000000 /dev/zero | tr '\\0' x; echo; printf '%s\\n' after\n");
    auto answer = run({"check"});
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto lines = recorded_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1'000'000, 'x'));
    EXPECT_EQ(lines[1], "after");
}

TEST_F(Runner, ALineThatIsNotUtf8EndsTheReadingButNotTheRun) {
    // The line after the broken one is valid by itself but is dropped too: reading stops for good
    // at the first bad line, while the exit status is still waited for.
    script("printf 'first\\n\\xff\\xfe broken\\n'; printf 'never seen\\n'; exit 5\n");
    auto answer = run({"status"});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 5);
    EXPECT_EQ(recorded_lines(), Lines{"first"});
    EXPECT_EQ(emitted_lines_ending_with_done(5), Lines{"first"});
}

TEST_F(Runner, AScriptThatGoesOnWritingAfterBrokenOutputIsNotCutShort) {
    // The output after the broken line is drained unread, so the script is not killed by a closed
    // pipe half-way through its work.
    fs::path done = dir.path() / "done";
    // The loop writes 20000 * 5 = 100000 bytes, more than the 65536 a Linux pipe holds by default.
    // If nobody read on, the script would block before touching the file; if the pipe were closed,
    // its writes would fail.
    script("printf 'first\\n\\xff\\n'; for i in $(seq 20000); do echo more; done; touch '" + done.string() +
           "'; exit 4\n");
    auto answer = run({"install", "text"});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 4);
    EXPECT_TRUE(fs::exists(done));
    EXPECT_EQ(recorded_lines(), Lines{"first"});
    EXPECT_EQ(emitted_lines_ending_with_done(4), Lines{"first"});
}

// A script killed by a signal has no exit status and is answered as -1, which cannot be confused
// with a real status, as those run from 0 to 255.
TEST_F(Runner, ExitStatusesAndSignalsBecomeTheAnswer) {
    const std::pair<std::string, int> cases[] = {
        {"exit 0\n", 0}, {"exit 3\n", 3}, {"exit 255\n", 255}, {"kill -KILL $$\n", -1}};
    for (const auto& [body, code] : cases) {
        script(body);
        auto answer = run({"update"});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), code) << body;
        // The last event is this run's "node-done", which must carry the same number as the
        // answer.
        EXPECT_EQ(shell.events().back().payload, code);
    }
}

TEST_F(Runner, OneRunAtATimeAndNodeStateShowsItsProgress) {
    // Halts between the second and third line until release(), which gives the test a run that is
    // surely in progress.
    script("echo one; echo two\n" + wait_for_release() + "echo three\n");
    auto first = start({"install", "full"});
    // Waits for both lines to be emitted; from then on the script is held, so the state compared
    // below cannot change.
    ASSERT_TRUE(eventually([&] { return events_named("node-line") == 2; }));

    auto state = node_state(app);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state.value(),
              (nlohmann::json{{"running", true}, {"args", {"install", "full"}}, {"lines", {"one", "two"}}}));

    // On a thread of its own, so that the wait can be limited to 5 s. The first run is still held,
    // so a second one that queued behind it would not be ready by then.
    auto second = std::async(std::launch::async, [&] { return run_node(app, {"check"}); });
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "a second run must fail at once";
    auto refused = second.get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "another setup step is still running");

    release();
    auto answer = finish(first);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), 0);
    // The refused check left no trace: the arguments are still those of the install, and its lines
    // go on where they were.
    EXPECT_EQ(node_state(app).value(),
              (nlohmann::json{{"running", false}, {"args", {"install", "full"}}, {"lines", {"one", "two", "three"}}}));
    EXPECT_EQ(emitted_lines_ending_with_done(0), (Lines{"one", "two", "three"}));
    EXPECT_TRUE(shell.violations.empty()) << shell.violations.front();
}

// What holds a hidden window's release: a run that changes something is "now" while it goes on,
// then the time it ended.
TEST_F(Runner, TheLastSetupRunIsNowWhileOneGoesOnThenTheTimeItEnded) {
    EXPECT_EQ(last_setup_run(app), std::nullopt) << "no run yet";
    script(wait_for_release());
    auto running = start({"install", "text"});
    // The pid appears once the script has started; before that, a nullopt would say nothing about
    // a run in progress.
    ASSERT_TRUE(eventually([&] { return running_pid().has_value(); }));
    auto during = last_setup_run(app);
    // Puts measurable time between the two readings, so that a fixed start time would come out
    // equal and fail the comparison.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(during && last_setup_run(app));
    EXPECT_GT(*last_setup_run(app), *during) << "a run in progress is always now";

    // Taken before the script is let go, so the recorded end cannot lie before it; a start time
    // kept as the end would.
    auto before_end = std::chrono::steady_clock::now();
    release();
    ASSERT_TRUE(finish(running).ok());
    auto ended = last_setup_run(app);
    ASSERT_TRUE(ended);
    EXPECT_GE(*ended, before_end);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(last_setup_run(app), ended) << "an ended run stays at its end";
}

// The page's quick looks hold the slot (one script at a time) but are no setup in progress:
// they neither hold a hidden window's release nor make a close wait for them.
TEST_F(Runner, QuickReadOnlyRunsAreNoSetupInProgress) {
    for (const Lines& args : {Lines{"status"}, Lines{"check"}}) {
        SCOPED_TRACE(args.front());
        // The first pass leaves the release file behind, and with it in place the second script
        // would run straight through.
        std::filesystem::remove(gate());
        script(wait_for_release());
        auto running = start(args);
        ASSERT_TRUE(eventually([&] { return running_pid().has_value(); }));
        EXPECT_EQ(last_setup_run(app), std::nullopt);
        // A second slot beside pid, for runs that change something. Two layers are checked: first
        // that the lock could be read, then that the slot is empty although pid is held.
        auto changing = app.running.changing.with([](std::optional<std::uint32_t>& pid) { return pid; });
        ASSERT_TRUE(changing);
        EXPECT_EQ(changing.value(), std::nullopt);
        release();
        ASSERT_TRUE(finish(running).ok());
        EXPECT_EQ(last_setup_run(app), std::nullopt) << "a look that ended is no run that ended either";
    }
}

TEST_F(Runner, EventsFollowTheRecordAcrossAFloodOfLines) {
    // 3000 lines as fast as bash can write them, so that an event overtaking its record, or the
    // end overtaking the last lines, has many chances to show. The shell checks the order at each
    // one.
    script("for i in $(seq 3000); do echo \"{\\\"step\\\":\\\"models\\\",\\\"pct\\\":$((i % 100))}\"; done\n");
    auto answer = run({"install", "text"});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(recorded_lines().size(), 3000u);
    EXPECT_EQ(emitted_lines_ending_with_done(0).size(), 3000u);
    EXPECT_TRUE(shell.violations.empty()) << shell.violations.front();
}

TEST_F(Runner, CancelEndsTheScriptAndWhatItStarted) {
    // The background sleep holds the output pipe open: the run can only end once it is gone too.
    script("echo started; sleep 20 & wait\n");
    auto running = start({"start"});
    // Seeing the first line proves that the script is running, so the cancel has something to end.
    ASSERT_TRUE(eventually([&] { return events_named("node-line") == 1; }));

    auto cancelled = cancel_node(app);
    ASSERT_TRUE(cancelled.ok());
    // True says that there was a run to cancel, not that it has ended; the end is awaited
    // separately below.
    EXPECT_TRUE(cancelled.value());

    auto answer = finish(running);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The script died by a signal, so the answer is -1 as in any such run, and "node-done" is
    // still emitted with it.
    EXPECT_EQ(answer.value(), -1);
    EXPECT_EQ(emitted_lines_ending_with_done(-1), Lines{"started"});
    EXPECT_FALSE(node_state(app).value()["running"].get<bool>());
}

TEST_F(Runner, CancelWithNothingRunningAnswersFalse) {
    auto cancelled = cancel_node(app);
    ASSERT_TRUE(cancelled.ok());
    // Nothing to cancel is a normal answer, false, and not an error.
    EXPECT_FALSE(cancelled.value());
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Runner, TheScriptGetsOnlyTheStandardStreamsInAGroupOfItsOwn) {
    // A descriptor the app opened without close-on-exec must not reach the script either.
    int leaky = open("/dev/null", O_RDONLY);
    // Below 3 it would stand in for a standard stream, and the listing could not show a leak.
    ASSERT_GE(leaky, 3);
    // Listed first thing, to a file, before the script opens pipes of its own.
    fs::path listing = dir.path() / "fds";
    // $$ is the shell's own pid, so ls lists the shell's descriptors and not its own. The three
    // lines printed after that are the pid, the process group and the target of standard error.
    script("ls /proc/$$/fd > '" + listing.string() +
           "'\n"
           "echo $$\n"
           "ps -o pgid= -p $$ | tr -d ' '\n"
           "readlink /proc/$$/fd/2\n");
    auto answer = run({"status"});
    close(leaky);
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto lines = recorded_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], lines[0]) << "the script leads its own process group";
    // In a group apart from this process, the script and its children can be signalled together
    // without hitting the app.
    EXPECT_NE(lines[0], std::to_string(getpgrp()));
    // What the script writes to standard error is discarded and so cannot turn up among the lines.
    EXPECT_EQ(lines[2], "/dev/null");
    std::ifstream fds(listing);
    std::string fd, seen;
    while (fds >> fd) seen += fd + " ";
    // ls sorts the names as text, so the order is fixed. A leaked descriptor would add a number to
    // this list.
    EXPECT_EQ(seen, "0 1 2 255 ") << "bash reads the script itself through descriptor 255";
}

TEST_F(Runner, APoisonedLockAnswersTheTextAndLeavesNoScriptRunning) {
    // An exception thrown inside with() reaches the caller and leaves the lock poisoned. The
    // parameter is generic because lines and pid guard different types.
    auto poison = [](auto& locked) {
        EXPECT_THROW((void)locked.with([](auto&) { throw std::runtime_error("task failed"); }), std::runtime_error);
    };
    fs::path marker = dir.path() / "ran";
    // The long sleep makes a script that was left running noticeable, as it would outlive the call
    // by far.
    script("touch '" + marker.string() + "'; echo hi; sleep 60\n");
    auto pid_is_free = [&] {
        return !app.running.pid.with([](std::optional<std::uint32_t>& pid) { return pid.has_value(); }).value();
    };

    // Lines come first, while pid still works: the run can be claimed and has to be undone. Once
    // pid is poisoned too, a run fails at the claim, and pid_is_free can no longer be asked.
    poison(app.running.lines);
    auto started = run_node(app, {"check"});  // claims pid, then cannot record the run: stops it
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), POISONED_LOCK);
    // The failed start must give the slot back; otherwise later steps would be refused as "still
    // running".
    EXPECT_TRUE(pid_is_free());
    auto state = node_state(app);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), POISONED_LOCK);

    poison(app.running.pid);
    // The first script may have touched the file before it was stopped, so it is removed to make
    // the check below speak for the second call alone.
    fs::remove(marker);
    auto refused = run_node(app, {"check"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), POISONED_LOCK);
    EXPECT_FALSE(fs::exists(marker));
    auto cancelled = cancel_node(app);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), POISONED_LOCK);
}

TEST_F(Runner, APoisonedArgsLockFailsOnlyWhatReadsIt) {
    EXPECT_THROW((void)app.running.args.with([](Lines&) { throw std::runtime_error("task failed"); }),
                 std::runtime_error);
    // node_state reports the arguments and so needs this lock, while cancel_node below gets by
    // without it and gives its usual answer.
    auto state = node_state(app);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), POISONED_LOCK);
    auto cancelled = cancel_node(app);
    ASSERT_TRUE(cancelled.ok());
    EXPECT_FALSE(cancelled.value());
}

TEST(RunnerChildProcess, AProgramThatCannotStartAnswersTheSystemText) {
    // A program that cannot be executed is reported by the call itself, with the system's text for
    // the error, and not as a child that started and ended with some status.
    auto child = spawn_child({"/nonexistent/program"}, {});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "No such file or directory");
}

}  // namespace
}  // namespace corvane
