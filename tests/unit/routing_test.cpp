// Window routing: the setup page when the engine is down, the signed-in studio when it answers.
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/waitable_reply.h"
#include "tray/routing.h"

namespace corvane::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::make_test_app;
using testing::TempHome;
using testing::WaitableReply;

// The calls that raise the window, in the order the fake shell logs them. Tests compare the whole
// log with this list, so an extra, missing or reordered call fails them; "focus main" comes last,
// which is why tests wait for it before they read the log.
const std::vector<std::string> SHOWN = {"policy regular", "unminimize main", "show main", "focus main"};

// Takes the first list by value so that a braced list can be passed and extended in place.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A home with a token and an engine that passes the health check and hands out the code "abc".
// Tests declare it before the app, so it is destroyed after the app that talks to it. A later
// answer() for the same route replaces the one given here.
struct EngineUp {
    TempHome home;
    FakeEngine engine;
    EngineUp() {
        home.write(".corvane/token", "tok");
        engine.answer("GET", "/api/health", {200, R"({"current":null})"});
        engine.answer("POST", "/api/session", {200, R"({"code":"abc"})"});
    }
};

TEST(Routing, EngineDownShowsTheSetupPage) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool navigates;
    };
    // The rows differ in what the window shows beforehand. The setup page's own address spares the
    // navigation; an address that cannot be read counts as some other page.
    const Case cases[] = {
        {"setup page already shown: kept, only raised", "corvane://localhost/index.html", false},
        {"studio shown: back to setup", "http://127.0.0.1:8765/settings/engine", true},
        {"blank page", "about:blank", true},
        {"address unreadable", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto test = make_test_app();
        test->shell.current_url = c.url;
        open_main_at(*test->app, "/settings/engine");
        ASSERT_TRUE(test->shell.wait_for_call("focus main")) << c.name;
        // A row that navigates expects five calls with the navigation first, so the window is
        // raised on the right page; the other row expects just the four of SHOWN.
        auto expected = c.navigates ? concat({"navigate main corvane://localhost/index.html"}, SHOWN) : SHOWN;
        EXPECT_EQ(test->shell.calls(), expected) << c.name;
    }
}

TEST(Routing, EngineUpSignsInAtThePathThenShows) {
    EngineUp up;
    auto test = make_test_app(up.engine.base());
    open_main_at(*test->app, "/settings/engine");
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    // The code comes from the session answer, and the requested path travels along as next.
    auto expected =
        concat({"navigate main " + up.engine.base() + "/api/session?code=abc&next=/settings/engine"}, SHOWN);
    EXPECT_EQ(test->shell.calls(), expected);
}

TEST(Routing, FailedSignInStillShowsTheWindowOnItsPage) {
    EngineUp up;
    // Overrides the good session answer while the health check still passes, so the failure lies
    // in the sign-in alone: no navigation, and the window is raised as it stands.
    up.engine.answer("POST", "/api/session", {401, R"({"error":"no"})"});
    auto test = make_test_app(up.engine.base());
    open_main_at(*test->app, "/");
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    EXPECT_EQ(test->shell.calls(), SHOWN);
}

TEST(Routing, WithoutAWindowOnlyThePolicyChanges) {
    auto test = make_test_app();
    test->shell.has_main_window = false;
    open_main_at(*test->app, "/");
    ASSERT_TRUE(test->shell.wait_for_call("policy regular"));
    // A call that must not come cannot be waited for, so the log gets 100 ms in which a stray one
    // would show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test->shell.calls(), std::vector<std::string>{"policy regular"});
}

TEST(Reopen, StudioShownAndEngineUpKeepsThePage) {
    EngineUp up;
    auto test = make_test_app(up.engine.base());
    // An address under the engine's base marks the studio as shown; the page the user was on must
    // survive, hence no navigation in the log.
    test->shell.current_url = up.engine.base() + "/settings/engine";
    reopen(*test->app);
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    EXPECT_EQ(test->shell.calls(), SHOWN);
    EXPECT_EQ(up.engine.requests().size(), 1u) << "one health request, no new sign-in";
}

TEST(Reopen, StudioShownAndEngineDownEndsOnTheSetupPage) {
    FakeEngine engine;  // answers 404 to everything: not running as far as the app can tell
    auto test = make_test_app(engine.base());
    test->shell.current_url = engine.base() + "/";
    reopen(*test->app);
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    EXPECT_EQ(test->shell.calls(), concat({"navigate main corvane://localhost/index.html"}, SHOWN));
    EXPECT_EQ(engine.requests().size(), 2u) << "reopen's health check, then routing's";
}

TEST(Reopen, SetupPageShownAndEngineUpSignsInAtHome) {
    EngineUp up;
    auto test = make_test_app(up.engine.base());
    // reopen takes no path, so the sign-in it starts goes to next=/.
    reopen(*test->app);
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    EXPECT_EQ(test->shell.calls(),
              concat({"navigate main " + up.engine.base() + "/api/session?code=abc&next=/"}, SHOWN));
}

TEST(OpenStudio, NavigatesWithoutRaising) {
    EngineUp up;
    auto test = make_test_app(up.engine.base());
    auto reply = std::make_shared<WaitableReply>();
    // Without a path the sign-in goes to next=/. The reply is shared because the answer may come
    // after open_studio has returned; success is a JSON null, not a missing value.
    open_studio(*test->app, std::nullopt, reply);
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->value.has_value()) << reply->error.value_or("");
    EXPECT_TRUE(reply->value->is_null());
    EXPECT_EQ(test->shell.calls(),
              std::vector<std::string>{"navigate main " + up.engine.base() + "/api/session?code=abc&next=/"});
}

// The window shows the app's pages and the studio only; an address from elsewhere never reaches it.
TEST(NavigateMain, OnlyTheAppsPagesAndTheStudioAreShown) {
    auto test = make_test_app("http://127.0.0.1:8765");
    // Scheme, host and port all count: the engine is at port 8765, so 8766 on the same host is
    // refused, and so is the app's own scheme with another host.
    const std::pair<std::string, bool> cases[] = {
        {"corvane://localhost/second.html", true}, {"http://127.0.0.1:8765/api/session?code=abc", true},
        {"http://127.0.0.1:8766/", false},         {"https://example.org/", false},
        {"corvane://elsewhere/index.html", false}, {"not a url", false},
    };
    for (const auto& [url, shown] : cases) {
        auto error = navigate_main(*test->app, url);
        // No error is read as an empty text, so one comparison covers both outcomes.
        EXPECT_EQ(error.value_or(""), shown ? "" : "the window cannot show that address: not one of the app's pages");
        EXPECT_EQ(test->shell.calls().empty(), !shown) << url;
        if (shown) {
            EXPECT_EQ(test->shell.calls().back(), "navigate main " + url);
        }
        // A fresh app empties the log; otherwise the call for a shown address would count against
        // the refused ones after it.
        test = make_test_app("http://127.0.0.1:8765");
    }
}

TEST(OpenStudio, FailuresAreAnsweredAsText) {
    struct Case {
        const char* name;
        testing::Scripted session;
        bool window;
        const char* error;
    };
    // An error field in the engine's answer is passed on word for word; without one the status is
    // named. A code that is a number counts as no code. In the last row the sign-in succeeds and
    // the missing window is what fails.
    const Case cases[] = {
        {"engine refuses", {401, R"({"error":"invalid token"})"}, true, "invalid token"},
        {"engine fails", {500, "", "text/plain"}, true, "engine answered 500"},
        {"no code", {200, R"({"code":7})"}, true, "the engine gave no sign-in code"},
        {"no window", {200, R"({"code":"x"})"}, false, "no window"},
    };
    for (const auto& c : cases) {
        EngineUp up;
        up.engine.answer("POST", "/api/session", c.session);
        auto test = make_test_app(up.engine.base());
        test->shell.has_main_window = c.window;
        auto reply = std::make_shared<WaitableReply>();
        open_studio(*test->app, "/settings/engine", reply);
        ASSERT_TRUE(reply->wait()) << c.name;
        EXPECT_EQ(reply->error, std::optional<std::string>(c.error)) << c.name;
        // Unlike routing, a failed open_studio leaves the window alone: it is not even raised.
        EXPECT_TRUE(test->shell.calls().empty()) << c.name;
    }
}

}  // namespace
}  // namespace corvane::tray
