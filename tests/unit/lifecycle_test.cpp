// Closing hides the window; a second launch brings it back, to an --open= path when given.
#include <gtest/gtest.h>

#include "lib/lifecycle.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace corvane {
namespace {

using testing::FakeEngine;
using testing::make_test_app;
using testing::TempHome;

TEST(Lifecycle, CloseRequestIsVetoedHiddenAndLeavesTheTaskbar) {
    auto test = make_test_app();
    EXPECT_TRUE(on_window_event(*test->app, "main", WindowEvent::CloseRequested));
    EXPECT_EQ(test->shell.calls(), (std::vector<std::string>{"hide main", "policy accessory"}));
    EXPECT_FALSE(on_window_event(*test->app, "main", WindowEvent::Other));
    EXPECT_EQ(test->shell.calls().size(), 2u);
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

TEST(Lifecycle, ReopenEventReroutes) {
    auto test = make_test_app();
    test->shell.current_url = "about:blank";
    on_run_event(*test->app, RunEvent::Ready);
    on_run_event(*test->app, RunEvent::ExitRequested);
    EXPECT_TRUE(test->shell.calls().empty());
    on_run_event(*test->app, RunEvent::Reopen);
    EXPECT_TRUE(test->shell.wait_for_call("focus main"));
}

}  // namespace
}  // namespace corvane
