// The startup hook: the tray item first, then either the tray alone or a routed window.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "lib/lifecycle.h"
#include "lib/startup.h"
#include "support/test_app.h"
#include "tray/no_host_notice.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::make_test_app;
using testing::TestApp;

// Background loops started by startup run for the whole process; park them at their first sleep.
// Their apps stay alive, and reachable, until the process ends.
TestApp* parked_app() {
    static auto* parked = new std::vector<TestApp*>();  // never destroyed under the parked threads
    auto* test = parked->emplace_back(make_test_app().release());
    test->clock.on_sleep = [](std::chrono::milliseconds) {
        for (;;) std::this_thread::sleep_for(1h);
    };
    return test;
}

TEST(StartupArguments, HiddenAndOpenRules) {
    struct Case {
        std::vector<std::string> argv;
        bool hidden;
        std::optional<std::string> open;
    };
    const Case cases[] = {
        {{"corvane"}, false, std::nullopt},
        {{"corvane", "--hidden"}, true, std::nullopt},
        {{"--hidden"}, true, std::nullopt},  // the program path is scanned too
        {{"corvane", "--hidden=1"}, false, std::nullopt},
        {{"corvane", "--HIDDEN"}, false, std::nullopt},
        {{"corvane", "--hidden "}, false, std::nullopt},
        {{"corvane", "--open=/settings/engine"}, false, "/settings/engine"},
        {{"corvane", "--open="}, false, ""},
        {{"corvane", "--open=/a", "--open=/b"}, false, "/a"},
        {{"corvane", "--open"}, false, std::nullopt},
        {{"corvane", "--OPEN=/a"}, false, std::nullopt},
        {{"corvane", "--hidden", "--open=/a"}, true, "/a"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.argv) label += a + " ";
        EXPECT_EQ(has_hidden_flag(c.argv), c.hidden) << label;
        EXPECT_EQ(open_argument(c.argv), c.open) << label;
    }
}

TEST(Startup, HiddenStaysInTheTrayAndRoutesNothing) {
    TestApp* test = parked_app();
    auto error = startup(*test->app, {"corvane", "--hidden", "--open=/settings/engine"});

    EXPECT_FALSE(error.has_value());
    ASSERT_TRUE(test->shell.tray.has_value());
    std::this_thread::sleep_for(300ms);  // give a wrongly started routing thread time to act
    auto calls = test->shell.calls();
    std::vector<std::string> expected = {"policy accessory", "check_tray_host 8000"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(test->shell.notifications().empty()) << "a tray host shows the item: nothing to tell";
}

TEST(Startup, HiddenWithNoTrayHostSaysOnceHowToOpenTheApp) {
    TestApp* test = parked_app();
    test->shell.tray_host_shown = false;
    auto error = startup(*test->app, {"corvane", "--hidden"});

    EXPECT_FALSE(error.has_value());
    for (int i = 0; i < 100 && test->shell.notifications().empty(); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);  // a second notice would come now
    auto notices = test->shell.notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Corvane is running");
    EXPECT_NE(notices[0].second.find("applications menu"), std::string::npos) << notices[0].second;
    auto calls = test->shell.calls();
    std::vector<std::string> expected = {"policy accessory", "check_tray_host 8000"};
    EXPECT_EQ(calls, expected) << "nothing is shown or routed";
}

TEST(Startup, ATrayHostThatComesLaterWithdrawsTheNotice) {
    TestApp* test = parked_app();
    test->shell.tray_host_shown = false;
    ASSERT_FALSE(startup(*test->app, {"corvane", "--hidden"}).has_value());
    ASSERT_TRUE(test->shell.wait_for_notifications(1));

    on_tray_host_changed(*test->app, false);  // a host going away changes nothing
    on_tray_host_changed(*test->app, true);
    for (int i = 0; i < 100 && test->shell.withdrawn().empty(); ++i) std::this_thread::sleep_for(20ms);
    on_tray_host_changed(*test->app, true);  // nothing shows any more
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test->shell.withdrawn(), std::vector<std::string>{tray::NO_HOST_TAG});
    EXPECT_EQ(test->shell.notifications().size(), 1u);
}

TEST(Startup, ANoticeOvertakenByATrayHostIsNeverShown) {
    TestApp* test = parked_app();
    test->shell.tray_host_shown = false;
    // The host's arrival is handled before the worker that would show the notice gets its turn.
    on_tray_host_changed(*test->app, true);
    ASSERT_FALSE(startup(*test->app, {"corvane", "--hidden"}).has_value());
    EXPECT_FALSE(test->shell.wait_for_notifications(1, 0.3)) << "a stale notice was shown";
    EXPECT_TRUE(test->shell.withdrawn().empty());
}

TEST(Startup, WithoutHiddenRoutesTheWindowAndShowsIt) {
    TestApp* test = parked_app();
    test->shell.current_url = "about:blank";
    auto error = startup(*test->app, {"corvane", "--hidden=1"});

    EXPECT_FALSE(error.has_value());
    // Nothing answers at the engine's address: the window gets the setup page and is shown.
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    auto calls = test->shell.calls();
    std::vector<std::string> expected = {"navigate main corvane://localhost/index.html", "policy regular",
                                         "unminimize main", "show main", "focus main"};
    EXPECT_EQ(calls, expected);
}

TEST(Startup, TrayFailureEndsStartupBeforeAnythingElse) {
    TestApp* test = parked_app();
    test->shell.tray_error = "no status notifier";
    std::ostringstream diagnostics;
    auto error = startup(*test->app, {"corvane"}, diagnostics);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "no status notifier");
    EXPECT_EQ(diagnostics.str(), "corvane: could not start: no status notifier\n") << "the user learns why";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(test->shell.calls().empty());
    EXPECT_TRUE(test->clock.sleeps().empty()) << "neither the poller nor the update thread started";
}

}  // namespace
}  // namespace corvane
