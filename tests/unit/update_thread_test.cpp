/*
 * Drives the update loop without real waiting: the clock only records its sleeps, and the nudge,
 * check, sync and run slot are callbacks that the tests script. begin_updates does the launch
 * sequence and returns the nudge value it saw; run_window takes that value, polls for a higher
 * one, checks once and returns the value for the next window. Handing this value on is what links
 * one window to the next. The last tests put the real nudge reader in place, first alone and then
 * inside a window.
 */
#include "update/update_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/update_nudge.h"

namespace corvane::update {
namespace {

using namespace std::chrono_literals;
using Nudges = std::vector<std::optional<double>>;
constexpr auto NONE = std::nullopt;

// The update thread's parts over a fake clock: scripted nudges and a log of what happened.
struct ScriptedLoop {
    // Inside the parentheses the name answers means the parameter, so the member is filled from
    // the list passed in.
    explicit ScriptedLoop(Nudges answers) : answers(answers.begin(), answers.end()) {}

    // The callbacks capture this, so the ScriptedLoop must outlive each loop it hands out and must
    // not be moved meanwhile. The held-update callback is left unset, and the loop has to work
    // without it.
    UpdateLoop loop() {
        return UpdateLoop{
            clock,
            [this] {
                log.push_back("nudge");
                // Once the script is used up each poll gives no value, as if the engine did not
                // answer.
                if (answers.empty()) return std::optional<double>();
                auto next = answers.front();
                answers.pop_front();
                return next;
            },
            [this] { log.push_back("check"); },
            [this] { log.push_back("sync"); },
            [this] {
                log.push_back("slot");
                if (slot_taken.empty()) return false;
                bool taken = slot_taken.front();
                slot_taken.pop_front();
                return taken;
            },
        };
    }
    int count(const std::string& what) const { return static_cast<int>(std::count(log.begin(), log.end(), what)); }

    testing::FakeClock clock;
    std::deque<std::optional<double>> answers;
    std::deque<bool> slot_taken;  // answers of successive looks at the run slot; then free
    std::vector<std::string> log;
};

TEST(UpdateThread, BeginsWithTheWaitTheSyncAndACheck) {
    // Without a nudge at launch the value seen is 0, so the first positive one counts as a rise.
    for (auto [first, seen] : {std::pair{std::optional<double>(4.5), 4.5}, std::pair{std::optional<double>(), 0.0}}) {
        ScriptedLoop scripted({first});
        // Sleeps go into the same log as the callbacks, which makes the order between waiting and
        // acting visible. The nudge is read before the check, so a rise during the check still
        // lies above the returned value and ends the next window early.
        scripted.clock.on_sleep = [&](std::chrono::milliseconds duration) {
            scripted.log.push_back("sleep " + std::to_string(duration.count()));
        };
        EXPECT_EQ(begin_updates(scripted.loop()), seen);
        EXPECT_EQ(scripted.log,
                  (std::vector<std::string>{"sleep 15000", "sync", "nudge", "sleep 5000", "slot", "check"}));
    }
}

TEST(UpdateThread, TheLaunchCheckWaitsUntilTheSyncsScriptHasReleasedTheSlot) {
    ScriptedLoop scripted({});
    // Each look follows a 5 second sleep, so three taken looks and a free one take 20 seconds
    // before the check.
    scripted.slot_taken = {true, true, true};  // the sync's script runs for three looks
    scripted.clock.on_sleep = [&](std::chrono::milliseconds duration) {
        scripted.log.push_back("sleep " + std::to_string(duration.count()));
    };
    begin_updates(scripted.loop());
    std::vector<std::string> expected{"sleep 15000", "sync",       "nudge", "sleep 5000", "slot", "sleep 5000",
                                      "slot",        "sleep 5000", "slot",  "sleep 5000", "slot", "check"};
    EXPECT_EQ(scripted.log, expected);
}

TEST(UpdateThread, ASlotTakenForTooLongLeavesTheFirstCheckToTheSchedule) {
    ScriptedLoop scripted({});
    // At 5 seconds a look this covers 5000 seconds. The loop must give up before the script runs
    // out, since the slot would then be free and a check would follow.
    scripted.slot_taken = std::deque<bool>(1000, true);
    double seen = begin_updates(scripted.loop());
    EXPECT_EQ(scripted.count("check"), 0);
    auto sleeps = scripted.clock.sleeps();
    // Leaves out the first sleep, the wait before the sync, because the patience covers only the
    // waiting for the slot.
    auto waited = std::accumulate(sleeps.begin() + 1, sleeps.end(), std::chrono::milliseconds(0));
    EXPECT_EQ(waited, LAUNCH_CHECK_PATIENCE) << "bounded";

    run_window(scripted.loop(), seen);
    EXPECT_EQ(scripted.count("check"), 1) << "the regular schedule checks";
}

TEST(UpdateThread, WindowsEndEarlyOnlyWhenTheNudgeRisesAboveSeen) {
    struct Case {
        const char* name;
        double seen;
        Nudges answers;
        int polls;
        double next_seen;
    };
    Nudges fallen(30, 3.0);
    Nudges fallen_then_unknown(29, 3.0);
    fallen_then_unknown.push_back(NONE);
    Nudges fall_and_recover = {3.0, 4.0, 5.0};
    // Keeps the three values and adds 27 times 5.0. With 5 already seen, the steps from 3 to 4 and
    // 5 are no rise; if seen followed each poll down, the window would end at the second one.
    fall_and_recover.resize(30, 5.0);
    // A full window is 30 polls 30 seconds apart, 15 minutes. A lower value replaces seen only
    // when the window runs out, and only if the last poll has a value: 29 times 3.0 and then none
    // leaves seen at 5.
    const Case cases[] = {
        {"engine comes up with a nudge", 0, {NONE, NONE, 1.0}, 3, 1.0},
        {"rise", 5, {5.0, 5.0, 6.0}, 3, 6.0},
        {"rise at the first poll", 5, {5.5}, 1, 5.5},
        {"no value all window", 2, {}, 30, 2.0},
        {"lower value becomes seen at the window's end", 5, fallen, 30, 3.0},
        {"a last poll without value keeps seen", 5, fallen_then_unknown, 30, 5.0},
        {"back to seen is no rise", 5, fall_and_recover, 30, 5.0},
        {"negative values", -2, {-3.0, -1.5}, 2, -1.5},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ScriptedLoop scripted(each.answers);
        EXPECT_EQ(run_window(scripted.loop(), each.seen), each.next_seen);
        EXPECT_EQ(scripted.count("nudge"), each.polls);
        // One check closes the window, whether it ended early or ran its full length.
        EXPECT_EQ(scripted.count("check"), 1);
        EXPECT_EQ(scripted.clock.sleeps(), std::vector<std::chrono::milliseconds>(each.polls, 30s));
    }
}

TEST(UpdateThread, AHeldUpdateThatMayGoEndsTheWindowAtTheNextPoll) {
    ScriptedLoop scripted(Nudges(30, 1.0));
    UpdateLoop loop = scripted.loop();
    int looks = 0;
    // True at the fourth look only. The nudge stays at the seen 1.0, so the window can end after
    // four polls, or two minutes, only through this callback.
    loop.held_update_may_go = [&] { return ++looks == 4; };  // the connection turned unmetered
    EXPECT_EQ(run_window(loop, 1.0), 1.0);
    EXPECT_EQ(scripted.count("nudge"), 4);
    EXPECT_EQ(scripted.count("check"), 1);
    EXPECT_EQ(scripted.clock.sleeps(), std::vector<std::chrono::milliseconds>(4, 30s));
}

TEST(UpdateThread, ALowerNudgeThenARiseAboveItChecksEarlyInTheNextWindow) {
    // These 30 values fill the first window and bring seen from 8 down to 2. The second window
    // polls 2.0, which is no rise, and then 2.5, which is: 32 polls and two checks in all.
    Nudges answers(30, 2.0);  // the engine restarted with a lower value
    answers.push_back(2.0);
    answers.push_back(2.5);
    ScriptedLoop scripted(answers);
    double seen = run_window(scripted.loop(), 8.0);
    EXPECT_EQ(seen, 2.0);
    seen = run_window(scripted.loop(), seen);
    EXPECT_EQ(seen, 2.5);
    EXPECT_EQ(scripted.count("nudge"), 32);
    EXPECT_EQ(scripted.count("check"), 2);
}

TEST(UpdateNudge, ReadsAnyJsonNumberAndNothingElse) {
    testing::TempHome home;
    testing::FakeEngine engine;
    auto test = testing::make_test_app(engine.base());
    struct Case {
        int status;
        std::string body;
        std::optional<double> nudge;
    };
    // Only a JSON number in an object of a successful answer counts. The largest 64-bit value has
    // no exact double, so both sides of the comparison hold the same rounded number.
    const Case cases[] = {
        {200, R"({"current":null,"update_nudge":3})", 3.0},
        {200, R"({"update_nudge":-2})", -2.0},
        {200, R"({"update_nudge":2.5})", 2.5},
        {200, R"({"update_nudge":18446744073709551615})", 18446744073709551615.0},
        {200, R"({"update_nudge":1e3})", 1000.0},
        {200, R"({"update_nudge":"5"})", NONE},
        {200, R"({"update_nudge":null})", NONE},
        {200, R"({"update_nudge":true})", NONE},
        {200, R"({"current":null})", NONE},
        {200, R"([{"update_nudge":1}])", NONE},
        {200, "update_nudge: 4", NONE},
        {500, R"({"update_nudge":4})", NONE},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.body);
        engine.answer("GET", "/api/health", {each.status, each.body, "application/json"});
        EXPECT_EQ(tray::update_nudge(*test->app), each.nudge);
    }
    EXPECT_EQ(engine.requests().back().path, "/api/health");

    // With no server to answer, the reader must give no value, just as it does for a body it
    // cannot use.
    auto stopped = testing::make_test_app("http://127.0.0.1:9");
    EXPECT_EQ(tray::update_nudge(*stopped->app), NONE);
}

TEST(UpdateNudge, ATextNudgeNeverEndsAWindowEarly) {
    testing::TempHome home;
    testing::FakeEngine engine;
    auto test = testing::make_test_app(engine.base());
    int checks = 0;
    UpdateLoop loop{test->clock, [&] { return tray::update_nudge(*test->app); }, [&] { ++checks; }, [] {},
                    [] { return false; }};

    // As a number 9 would be above the seen 1, but as text it is no value, so the window runs
    // through all 30 polls.
    engine.answer("GET", "/api/health", {200, R"({"update_nudge":"9"})", "application/json"});
    EXPECT_EQ(run_window(loop, 1.0), 1.0);
    EXPECT_EQ(test->clock.sleeps().size(), 30u);
    engine.answer("GET", "/api/health", {200, R"({"update_nudge":9})", "application/json"});
    EXPECT_EQ(run_window(loop, 1.0), 9.0);
    // One sleep more than before: the same 9 as a number ends the second window at its first poll.
    EXPECT_EQ(test->clock.sleeps().size(), 31u);
    EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace corvane::update
