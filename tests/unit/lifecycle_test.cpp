// Closing hides the window while a tray host shows the item, and otherwise quits (after the
// setup run in progress); a second launch brings the window back, to an --open= path when given.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lib/close_without_tray.h"
#include "lib/lifecycle.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/routing.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::make_test_app;
using testing::TempHome;
using testing::TestApp;

constexpr std::uint32_t SCRIPT = 4242;  // a made-up pid in the run slot

// A run that changes something (an install) in the slot, or none.
void set_running(App& app, std::optional<std::uint32_t> script) {
    ASSERT_TRUE(app.running.pid.with([&](std::optional<std::uint32_t>& pid) { pid = script; }));
    ASSERT_TRUE(app.running.changing.with([&](std::optional<std::uint32_t>& pid) { pid = script; }));
}

long count_calls(TestApp& test, const std::string& call) {
    auto calls = test.shell.calls();
    return std::count(calls.begin(), calls.end(), call);
}

// The wait for a run's end looks at the slot on each clock tick; a real millisecond each keeps
// the loop from spinning while the test changes the slot.
std::unique_ptr<TestApp> app_without_tray() {
    auto test = make_test_app();
    test->shell.tray_host_shown = false;
    test->clock.on_sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
    return test;
}

TEST(Lifecycle, CloseRequestIsVetoedHiddenAndLeavesTheTaskbar) {
    auto test = make_test_app();
    EXPECT_TRUE(on_window_event(*test->app, WindowEvent::CloseRequested));
    EXPECT_EQ(test->shell.calls(), (std::vector<std::string>{"check_tray_host 0", "hide main", "policy accessory"}));
    EXPECT_EQ(test->shell.calls().size(), 3u);
}

TEST(CloseWithoutTray, QuitsWhenNoRunIsInProgress) {
    auto test = app_without_tray();
    EXPECT_TRUE(on_window_event(*test->app, WindowEvent::CloseRequested));
    EXPECT_EQ(test->shell.calls(), (std::vector<std::string>{"check_tray_host 0", "exit 0"}));
    EXPECT_TRUE(test->shell.notifications().empty());
}

// The page's quick status or check look holds the slot but changes nothing: the app quits at
// once, as with no run, rather than tell the user it waits for setup to finish.
TEST(CloseWithoutTray, AQuickReadOnlyRunDoesNotKeepTheAppWaiting) {
    auto test = app_without_tray();
    ASSERT_TRUE(test->app->running.pid.with([](std::optional<std::uint32_t>& pid) { pid = SCRIPT; }));
    EXPECT_TRUE(on_window_event(*test->app, WindowEvent::CloseRequested));
    EXPECT_EQ(test->shell.calls(), (std::vector<std::string>{"check_tray_host 0", "exit 0"}));
    EXPECT_TRUE(test->shell.notifications().empty());
}

TEST(CloseWithoutTray, DuringARunHidesTellsOnceAndQuitsWhenTheRunsEnd) {
    auto test = app_without_tray();
    App& app = *test->app;
    set_running(app, SCRIPT);
    on_window_event(app, WindowEvent::CloseRequested);
    EXPECT_EQ(test->shell.calls(), (std::vector<std::string>{"check_tray_host 0", "hide main", "policy accessory"}));
    ASSERT_TRUE(test->shell.wait_for_notifications(1));

    // Opened and closed again during the same run: hidden again, nothing more to tell.
    tray::show_window(app);
    on_window_event(app, WindowEvent::CloseRequested);
    EXPECT_EQ(count_calls(*test, "hide main"), 2);

    // Another run takes the slot as the first ends: the app waits for that one too.
    set_running(app, SCRIPT + 1);
    EXPECT_FALSE(test->shell.wait_for_call("exit 0", 0.3)) << "quit while a run holds the slot";
    set_running(app, std::nullopt);
    EXPECT_TRUE(test->shell.wait_for_call("exit 0"));

    auto notices = test->shell.notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(std::string(RUN_GOES_ON_TITLE), std::string(RUN_GOES_ON_BODY)));
}

TEST(CloseWithoutTray, StaysWhenTheWindowOrATrayHostCameBackBeforeTheRunEnded) {
    struct Case {
        std::string what;
        std::function<void(TestApp&)> before_the_end;
    };
    const Case cases[] = {
        {"the window shown again", [](TestApp& test) { tray::show_window(*test.app); }},
        {"a tray host came", [](TestApp& test) { test.shell.tray_host_shown = true; }},
    };
    for (const auto& c : cases) {
        auto test = app_without_tray();
        set_running(*test->app, SCRIPT);
        on_window_event(*test->app, WindowEvent::CloseRequested);
        c.before_the_end(*test);
        set_running(*test->app, std::nullopt);
        EXPECT_FALSE(test->shell.wait_for_call("exit 0", 0.3)) << c.what;
    }
}

// The bundle was replaced under the app: it restarts into the new bundle's program with its
// window shown, but never cuts a script short (a quick look included), and only once.
TEST(BundleReplaced, RestartsIntoTheNewBundleOnceNoScriptRuns) {
    auto test = app_without_tray();
    App& app = *test->app;
    const std::string program = "/home/u/.local/share/corvane/Corvane.app/Contents/MacOS/corvane";
    ASSERT_TRUE(app.running.pid.with([](std::optional<std::uint32_t>& pid) { pid = SCRIPT; }));
    on_bundle_replaced(app, program);
    on_bundle_replaced(app, program);
    EXPECT_FALSE(test->shell.wait_for_call("restart_shown " + program, 0.3)) << "restarted under a script";
    set_running(app, std::nullopt);
    EXPECT_TRUE(test->shell.wait_for_call("restart_shown " + program));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count_calls(*test, "restart_shown " + program), 1);
}

// The hidden window's release. FakeClock's sleeps return at once, so a release due after the
// grace comes at once; `on_sleep` acts while the worker sleeps.
TEST(WindowRelease, AHiddenWindowIsReleasedAfterTheGrace) {
    struct Case {
        std::optional<std::chrono::milliseconds> knob;  // env.window_release_grace
        std::chrono::milliseconds slept;
    };
    const Case cases[] = {{std::nullopt, 5min}, {300ms, 300ms}, {10min, 5min}};
    for (const auto& c : cases) {
        auto test = make_test_app();
        test->app->env.window_release_grace = c.knob;
        on_window_shown(*test->app, false);
        EXPECT_TRUE(test->shell.wait_for_call("release_window")) << c.slept.count();
        EXPECT_EQ(test->clock.sleeps(), std::vector<std::chrono::milliseconds>{c.slept});
    }
}

TEST(WindowRelease, AWindowShownWithinTheGraceKeepsItsProcess) {
    auto test = make_test_app();
    App& app = *test->app;
    test->clock.on_sleep = [&app](std::chrono::milliseconds) { on_window_shown(app, true); };
    on_window_shown(app, false);
    EXPECT_FALSE(test->shell.wait_for_call("release_window", 0.3));

    // Hidden again: the grace starts over.
    test->clock.on_sleep = nullptr;
    on_window_shown(app, false);
    EXPECT_TRUE(test->shell.wait_for_call("release_window"));
    EXPECT_EQ(test->clock.sleeps(), (std::vector<std::chrono::milliseconds>{5min, 5min}));
}

// Shown and hidden again while a worker sleeps towards the first release: that worker sleeps on
// for the rest of the new grace, and no second one starts.
TEST(WindowRelease, HiddenAgainTheGraceCountsFromTheLastHide) {
    auto test = make_test_app();
    App& app = *test->app;
    int sleeps = 0;
    test->clock.on_sleep = [&](std::chrono::milliseconds) {
        if (++sleeps > 1) return;
        on_window_shown(app, true);
        on_window_shown(app, false);
    };
    on_window_shown(app, false);
    ASSERT_TRUE(test->shell.wait_for_call("release_window"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count_calls(*test, "release_window"), 1);
    auto slept = test->clock.sleeps();
    ASSERT_EQ(slept.size(), 2u);
    EXPECT_EQ(slept[0], 5min);
    EXPECT_LE(slept[1], 5min);
    EXPECT_GT(slept[1], 5min - 5s) << "the rest of the grace from the second hide";
}

// A run that changes something holds the release while it goes on and for the grace after its
// end, asked again every 30 s. The clock's sleeps move the run's end back, as time would.
TEST(WindowRelease, ASetupRunHoldsTheReleaseUntilTheGraceAfterItsEnd) {
    auto test = make_test_app();
    App& app = *test->app;
    set_running(app, SCRIPT);
    int sleeps = 0;
    std::optional<int> ended_at;  // the sleep during which the run ended
    bool released_early = false;
    test->clock.on_sleep = [&](std::chrono::milliseconds slept) {
        released_early = released_early || count_calls(*test, "release_window") > 0;
        ASSERT_TRUE(app.running.ended.with([&](auto& ended) {
            if (ended) *ended -= slept;
        }));
        if (++sleeps != 3) return;
        ended_at = sleeps;
        set_running(app, std::nullopt);
        ASSERT_TRUE(app.running.ended.with([](auto& ended) { ended = std::chrono::steady_clock::now(); }));
    };
    on_window_shown(app, false);
    ASSERT_TRUE(test->shell.wait_for_call("release_window"));
    EXPECT_FALSE(released_early);

    auto slept = test->clock.sleeps();
    ASSERT_GT(slept.size(), 3u);
    EXPECT_EQ(slept[0], 5min);
    std::chrono::milliseconds after_end{0};
    for (std::size_t i = 1; i < slept.size(); ++i) {
        EXPECT_LE(slept[i], 30s) << i;
        EXPECT_GT(slept[i], 29s) << i;
        if (static_cast<int>(i) >= *ended_at) after_end += slept[i];
    }
    EXPECT_GE(after_end, 5min - 1s) << "released before the grace after the run's end";
    EXPECT_LE(after_end, 5min + 30s);
}

TEST(Lifecycle, SecondLaunchRoutesByItsArguments) {
    TempHome home;
    home.write(".corvane/token", "tok");
    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, "{}"});
    engine.answer("POST", "/api/session", {200, R"({"code":"k"})"});
    struct Case {
        std::vector<std::string> argv;
        std::string next;  // where the window is signed in
    };
    const Case cases[] = {
        {{"corvane", "--open=/settings/engine"}, "/settings/engine"},
        {{"corvane", "--open="}, "/"},  // an empty path signs in at home
        {{"corvane", "--open=/a", "--open=/b"}, "/a"},
        {{"corvane"}, "/"},
        {{"corvane", "--hidden"}, "/"},
    };
    for (const auto& c : cases) {
        auto test = make_test_app(engine.base());
        on_second_launch(*test->app, c.argv);
        ASSERT_TRUE(test->shell.wait_for_call("focus main")) << c.argv.back();
        EXPECT_EQ(test->shell.calls().front(), "navigate main " + engine.base() + "/api/session?code=k&next=" + c.next)
            << c.argv.back();
    }
}

TEST(Lifecycle, RunEventsAskNothingOfTheWindow) {
    auto test = make_test_app();
    test->shell.current_url = "about:blank";
    on_run_event(*test->app, RunEvent::Ready);
    on_run_event(*test->app, RunEvent::ExitRequested);
    EXPECT_TRUE(test->shell.calls().empty());
}

}  // namespace
}  // namespace corvane
