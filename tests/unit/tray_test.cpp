// The tray menu, its status line and the pause switch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "jobs/chosen_hours.h"
#include "support/fake_desktop.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/menu.h"
#include "tray/pause_flag.h"
#include "tray/status_line.h"
#include "tray/status_poller.h"

namespace corvane::tray {
namespace {

using nlohmann::json;
using testing::FakeEngine;
using testing::make_test_app;
using testing::TempHome;

// Each row hands status_text one health answer. std::nullopt stands for an engine that gave none,
// while an answer without a usable "current" (missing, null, or not a JSON object at all) still
// means an engine that is up and idle.
TEST(StatusText, FromHealthAnswers) {
    struct Case {
        const char* name;
        std::optional<json> health;
        bool paused;
        const char* text;
        bool port_taken = false;
    };
    // Odd shapes of "current" degrade piece by piece: a value that is not null counts as a job, a
    // tool that is not text reads "working", and a progress that is not a number reads 0%. Each
    // underscore becomes one space, so "make__title_now" keeps two blanks. Halves round to the
    // even percent: 0.125 is 12.5 and shows 12%, 0.375 is 37.5 and shows 38%.
    const Case cases[] = {
        {"engine down", std::nullopt, false, "Corvane: engine not running"},
        {"engine down, paused", std::nullopt, true, "Corvane: engine not running \u00b7 new jobs paused"},
        {"idle", json{{"current", nullptr}}, false, "Corvane: ready"},
        {"idle, paused", json{{"current", nullptr}}, true, "Corvane: ready \u00b7 new jobs paused"},
        {"no current", json::object(), false, "Corvane: ready"},
        {"array answer", json::array({1, 2}), false, "Corvane: ready"},
        {"number answer", json(5), false, "Corvane: ready"},
        {"empty current object", json{{"current", json::object()}}, false, "Corvane: working \u00b7 0%"},
        {"number current", json{{"current", 3}}, false, "Corvane: working \u00b7 0%"},
        {"true current", json{{"current", true}}, false, "Corvane: working \u00b7 0%"},
        {"tool not text", json{{"current", {{"tool", 1}, {"progress", 0.5}}}}, false, "Corvane: working \u00b7 50%"},
        {"underscores", json{{"current", {{"tool", "make__title_now"}, {"progress", 0}}}}, false,
         "Corvane: make  title now \u00b7 0%"},
        {"progress 1", json{{"current", {{"tool", "t"}, {"progress", 1}}}}, false, "Corvane: t \u00b7 100%"},
        {"progress 0.125", json{{"current", {{"tool", "t"}, {"progress", 0.125}}}}, false, "Corvane: t \u00b7 12%"},
        {"progress 0.375", json{{"current", {{"tool", "t"}, {"progress", 0.375}}}}, true,
         "Corvane: t \u00b7 38% \u00b7 new jobs paused"},
        {"progress text", json{{"current", {{"tool", "t"}, {"progress", "0.5"}}}}, false, "Corvane: t \u00b7 0%"},
        {"another user's port", std::nullopt, false, "Corvane: another user's program is using the engine's port",
         true},
        {"another user's port, paused", std::nullopt, true,
         "Corvane: another user's program is using the engine's port \u00b7 new jobs paused", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(c.health, c.paused ? PauseReason::Manual : PauseReason::None, std::nullopt, c.port_taken),
                  c.text)
            << c.name;
}

TEST(StatusText, SaysWhyNewJobsArePaused) {
    using std::chrono::seconds;
    struct Case {
        PauseReason reason;
        std::optional<seconds> snooze_left;
        const char* text;
    };
    // 7921 seconds are 132 minutes and one second, which rounds up to 133 and reads 2 h 13 min. A
    // part that is zero is dropped: 3 hours show no minutes, 59 minutes show no hours. A single
    // second still shows 1 min, so a running snooze does not read as zero.
    const Case cases[] = {
        {PauseReason::OnBattery, {}, "Corvane: ready \u00b7 Paused: on battery"},
        {PauseReason::PowerSaver, {}, "Corvane: ready \u00b7 Paused: power saver is on"},
        {PauseReason::InUse, {}, "Corvane: ready \u00b7 Paused: you are using this computer"},
        {PauseReason::Metered, {}, "Corvane: ready \u00b7 Paused: on a metered connection"},
        {PauseReason::Gaming, {}, "Corvane: ready \u00b7 Paused: a game is running"},
        // Whole minutes, rounded up: a snooze just begun shows its full length.
        {PauseReason::Snooze, seconds(2 * 3600 + 12 * 60 + 1), "Corvane: ready \u00b7 Paused for 2 h 13 min"},
        {PauseReason::Snooze, seconds(3 * 3600), "Corvane: ready \u00b7 Paused for 3 h"},
        {PauseReason::Snooze, seconds(59 * 60), "Corvane: ready \u00b7 Paused for 59 min"},
        {PauseReason::Snooze, seconds(1), "Corvane: ready \u00b7 Paused for 1 min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(json{{"current", nullptr}}, c.reason, c.snooze_left), c.text) << c.text;
}

TEST(StatusPoller, SetsStatusAndPauseTextsFromTheEngineAndTheFlag) {
    TempHome home;
    // The content differs from what the menu writes, and new jobs still count as paused: the file
    // being there is what matters.
    home.write(".corvane/worker.pause", "x");
    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, R"({"current":{"tool":"write_title","progress":0.5}})"});
    auto test = make_test_app(engine.base());

    poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: write title \u00b7 50% \u00b7 new jobs paused");
    EXPECT_EQ(test->shell.menu_text("pause"), "Resume new jobs");

    // Status 200 alone does not make a healthy engine. A body that is not JSON, such as another
    // program's web page, reads as an engine that is not running.
    engine.answer("GET", "/api/health", {200, "<html>", "text/html"});
    std::filesystem::remove(home.corvane() / "worker.pause");
    poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: engine not running");
    EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");
}

// Two separate holds lead to the same sentence: one for the engine's download, one for the app's
// own. The test raises and clears them in turn, so that each is shown to be enough by itself.
TEST(StatusPoller, SaysWhileAnUpdatesDownloadWaitsForTheConnection) {
    TempHome home;
    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, R"({"current":null})"});
    auto test = make_test_app(engine.base());
    auto& held = test->app->held_downloads;
    const std::string waits = "Corvane: ready \u00b7 Update waits for a connection that is not metered";

    held.set_engine_update_held(true);
    poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), waits);
    // Cleared before the app's hold is set; otherwise the second check of the text could pass on
    // the engine's hold alone.
    held.set_engine_update_held(false);
    EXPECT_TRUE(held.hold_app_update("1.0.0"));
    EXPECT_FALSE(held.hold_app_update("1.0.0")) << "the same version is no news";
    poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), waits);
    held.release_app_update();
    poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: ready");
}

// The same menu event works both ways: it creates the flag when there is none and deletes it when
// there is one. The item's text follows at once, without a poll.
TEST(PauseFlag, ToggleWritesAndDeletesTheFlag) {
    TempHome home;
    home.corvane();
    auto test = make_test_app();

    handle_menu_event(*test->app, "pause");
    std::ifstream file(home.corvane() / "worker.pause", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "paused from the menu bar\n");
    EXPECT_EQ(test->shell.menu_text("pause"), "Resume new jobs");

    handle_menu_event(*test->app, "pause");
    EXPECT_FALSE(std::filesystem::exists(home.corvane() / "worker.pause"));
    EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");
}

TEST(PauseFlag, AFlagThatCannotBeWrittenChangesNothing) {
    TempHome home;  // no ~/.corvane folder: the flag cannot be written
    auto test = make_test_app();
    handle_menu_event(*test->app, "pause");
    EXPECT_FALSE(paused(test->app->env));
    EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");

    if (geteuid() != 0) {  // root writes anywhere
        auto dir = home.corvane();
        chmod(dir.c_str(), 0500);
        handle_menu_event(*test->app, "pause");
        EXPECT_FALSE(paused(test->app->env));
        // Entries of a folder without write permission cannot be deleted, so it is given back
        // before the temporary home is cleared away.
        chmod(dir.c_str(), 0700);
    }
}

// No event or poll has run yet, so this is the menu as it first appears. The status and stamp rows
// are disabled because they only inform.
TEST(TrayMenu, BuiltInTableOrder) {
    auto definition = tray_definition(version_line("0.4.60", "abc1234", "2026-12-16"));
    EXPECT_EQ(definition.id, "main");
    EXPECT_EQ(definition.tooltip, "Corvane");
    EXPECT_FALSE(definition.icon_png.empty());
    // Image loaders sniff the first bytes for the <svg> tag: it must come first.
    EXPECT_EQ(definition.icon_svg.rfind("<svg", 0), 0u) << definition.icon_svg.substr(0, 80);
    std::vector<std::string> rows;
    for (const auto& item : definition.menu)
        rows.push_back(item.separator ? "---" : item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off"));
    std::vector<std::string> expected = {
        "status|Corvane: checking\u2026|off",
        "---",
        "open|Open Corvane|on",
        "pause|Pause new jobs|on",
        "when_to_run|When to run jobs|on",
        "settings|Settings\u2026|on",
        "---",
        "quit|Quit Corvane|on",
        "---",
        "stamp|Corvane 0.4.60 \u00b7 build abc1234 \u00b7 2026-12-16|off",
    };
    EXPECT_EQ(rows, expected);
}

TEST(TrayMenu, TheSubmenuShowsTheChoicesAndTheSnoozesTimeLeft) {
    TempHome home;
    home.corvane();
    auto test = make_test_app();
    auto& shell = test->shell;
    handle_menu_event(*test->app, "policy_in_use");
    EXPECT_EQ(shell.menu_checked("policy_in_use"), true);
    EXPECT_EQ(shell.menu_checked("policy_battery"), true) << "on by default";
    EXPECT_EQ(shell.menu_enabled("idle_3"), true) << "the idle time counts once the policy is on";
    handle_menu_event(*test->app, "idle_30");
    EXPECT_EQ(shell.menu_checked("idle_30"), true);
    EXPECT_EQ(shell.menu_checked("idle_3"), false);

    EXPECT_EQ(shell.menu_visible("snooze_left"), false);
    handle_menu_event(*test->app, "snooze_8h");
    EXPECT_EQ(shell.menu_visible("snooze_left"), true);
    EXPECT_EQ(shell.menu_text("snooze_left"), "Paused for 8 h");
    EXPECT_EQ(shell.menu_text("pause"), "Resume new jobs");
    // The test clock moves, not the real one. Of the snooze's 480 minutes 107 are gone, which
    // leaves 373, that is 6 h 13 min; the poll then writes the new remainder into both the submenu
    // and the status line.
    test->clock.advance(std::chrono::minutes(107));
    poll_status(*test->app);
    EXPECT_EQ(shell.menu_text("snooze_left"), "Paused for 6 h 13 min");
    EXPECT_EQ(shell.menu_text("status"), "Corvane: engine not running \u00b7 Paused for 6 h 13 min");
    handle_menu_event(*test->app, "resume");
    EXPECT_EQ(shell.menu_visible("snooze_left"), false);
    EXPECT_EQ(shell.menu_text("pause"), "Pause new jobs");
    EXPECT_FALSE(paused(test->app->env));
}

// Chosen hours are local times, so the expected "until 22:00" holds only in a known zone. The test
// sets TZ for the whole process and puts it back at the end; its checks are EXPECT, not ASSERT, so
// that a failed one cannot leave early and skip that.
TEST(TrayMenu, TheConnectionGameAndHoursChoicesShowAndTheStatusLineSaysUntilWhen) {
    TempHome home;
    home.corvane();
    std::optional<std::string> zone;
    if (const char* old = std::getenv("TZ")) zone = old;
    setenv("TZ", "UTC", 1);
    tzset();
    auto test = make_test_app();  // 2026-12-16 12:00 UTC
    auto& shell = test->shell;
    handle_menu_event(*test->app, "policy_game");
    EXPECT_EQ(shell.menu_checked("policy_game"), false) << "on by default, turned off";
    EXPECT_EQ(shell.menu_checked("policy_metered"), true) << "on by default";
    EXPECT_EQ(shell.menu_visible("hours_custom"), false) << "no custom hours in the settings";

    // At 12:00 the night hours have not begun, so the choice pauses jobs at once, and the status
    // line names 22:00 as the time they start.
    handle_menu_event(*test->app, "hours_night");
    EXPECT_EQ(shell.menu_checked("hours_night"), true);
    EXPECT_EQ(shell.menu_checked("hours_any"), false);
    EXPECT_TRUE(paused(test->app->env));
    poll_status(*test->app);
    EXPECT_EQ(shell.menu_text("status"),
              "Corvane: engine not running \u00b7 Paused: outside the chosen hours until 22:00");
    handle_menu_event(*test->app, "hours_any");
    EXPECT_FALSE(paused(test->app->env)) << "Any time lifts at once";
    if (zone)
        setenv("TZ", zone->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TrayMenu, TooManyCustomHoursAreSaidOnceAndJobsRunAtAnyTime) {
    TempHome home;
    home.corvane();
    auto test = make_test_app();
    auto desktop = std::make_unique<testing::FakeDesktop>();
    // 700 one-minute windows a minute apart, each day at other times: no merge makes them fewer.
    std::string text;
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Every day gets its own stretch of 200 minutes, so no two days share a time: Monday starts at
    // 00:00, Tuesday at minute 200, which is 03:20, and Sunday ends at 23:19. The step of 2 leaves
    // a free minute after each one-minute window, so neighbours do not touch.
    for (int day = 0; day < 7; ++day)
        for (int minute = day * 200; minute < day * 200 + 200; minute += 2) {
            char window[32];
            std::snprintf(window, sizeof window, "%s%s %02d:%02d-%02d:%02d", text.empty() ? "" : "; ", days[day],
                          minute / 60, minute % 60, (minute + 1) / 60, (minute + 1) % 60);
            text += window;
        }
    desktop->stored.hours = RunHours::Custom;
    desktop->stored.custom_hours = *parse_week_hours(text);
    // The app holds its settings and its desktop through two owners, so each gets its own object.
    // The copy has to be made before the line below moves the original away.
    test->app->settings = std::make_unique<testing::FakeDesktop>(*desktop);
    test->app->desktop = std::move(desktop);
    ::testing::internal::CaptureStderr();
    for (int poll = 0; poll < 3; ++poll) poll_status(*test->app);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("too many custom hours"), std::string::npos);
    EXPECT_FALSE(paused(test->app->env));
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: engine not running");
    ASSERT_TRUE(test->shell.wait_for_notifications(1));
    // Waits 0.3 seconds for a second notification that must not come; the standard error check
    // above only proves that the text appeared, not how often.
    EXPECT_FALSE(test->shell.wait_for_notifications(2, 0.3)) << "said once";
    EXPECT_EQ(test->shell.notifications().front(),
              std::make_pair(std::string("Hours to run jobs"), std::string(TOO_MANY_HOURS_TEXT)));
}

// The shell records what it is asked to do, so an empty list proves that the ids before quit had
// no effect. Quit asks the shell to exit with code 0 and nothing else.
TEST(TrayMenu, QuitExitsAndUnknownIdsDoNothing) {
    auto test = make_test_app();
    handle_menu_event(*test->app, "status");
    handle_menu_event(*test->app, "stamp");
    handle_menu_event(*test->app, "nonsense");
    EXPECT_TRUE(test->shell.calls().empty());
    handle_menu_event(*test->app, "quit");
    EXPECT_EQ(test->shell.calls(), std::vector<std::string>{"exit 0"});
}

}  // namespace
}  // namespace corvane::tray
