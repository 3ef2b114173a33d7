// The command table: the router, and the grants it checks before a body runs.
#include <gtest/gtest.h>

#include "lib/permissions.h"
#include "lib/router.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/waitable_reply.h"

namespace corvane {
namespace {

using testing::make_test_app;
using testing::TempHome;
using testing::WaitableReply;

std::shared_ptr<WaitableReply> call(App& app, const std::string& name, nlohmann::json args, bool* handled = nullptr) {
    auto reply = std::make_shared<WaitableReply>();
    bool taken = dispatch(app, {"main", "corvane://localhost", name, std::move(args)}, reply);
    if (handled) *handled = taken;
    return reply;
}

TEST(Router, NamesMatchExactly) {
    auto test = make_test_app();
    for (const char* name : {"run_node_", "Run_node", "RUN_NODE", "app", "run_nod", " app_info", "app_info\n"}) {
        bool handled = true;
        auto reply = call(*test->app, name, nlohmann::json::object(), &handled);
        EXPECT_FALSE(handled) << "'" << name << "' must be declined";
        EXPECT_EQ(reply->answers, 0) << name;
    }
    bool handled = false;
    call(*test->app, "app_info", nlohmann::json::object(), &handled);
    EXPECT_TRUE(handled);
}

TEST(Router, ArgumentsOfTheWrongTypeGetTheBridgeArgumentError) {
    auto test = make_test_app();
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* key;
    };
    const Case cases[] = {
        {"run_node", nlohmann::json::object(), "args"},   {"run_node", {{"args", "check"}}, "args"},
        {"run_node", {{"args", {"install", 1}}}, "args"}, {"read_logs", {{"lines", "200"}}, "lines"},
        {"read_logs", {{"lines", -1}}, "lines"},          {"read_logs", {{"lines", 2.5}}, "lines"},
        {"autostart", {{"enable", "yes"}}, "enable"},     {"autostart", {{"enable", 1}}, "enable"},
        {"open_studio", {{"path", 5}}, "path"},
    };
    for (const auto& c : cases) {
        auto reply = call(*test->app, c.command, c.args);
        ASSERT_TRUE(reply->wait()) << c.command;
        ASSERT_TRUE(reply->error.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(*reply->error, std::string("invalid args `") + c.key + "` for command `" + c.command +
                                     "`: expected " +
                                     (c.key == std::string("args")     ? "a list of texts"
                                      : c.key == std::string("lines")  ? "an unsigned integer"
                                      : c.key == std::string("enable") ? "a boolean"
                                                                       : "a text"))
            << c.args;
    }
    EXPECT_FALSE(test->launch_at_login->enabled);
}

TEST(Router, AutostartRegistersRemovesAndQueries) {
    auto test = make_test_app();
    auto& launch = *test->launch_at_login;

    auto reply = call(*test->app, "autostart", nlohmann::json::object());
    EXPECT_EQ(reply->value, nlohmann::json(false)) << "no argument changes nothing";

    reply = call(*test->app, "autostart", {{"enable", true}});
    EXPECT_EQ(reply->value, nlohmann::json(true));
    reply = call(*test->app, "autostart", {{"enable", true}});
    EXPECT_EQ(reply->value, nlohmann::json(true)) << "already on stays on";
    reply = call(*test->app, "autostart", {{"enable", nullptr}});
    EXPECT_EQ(reply->value, nlohmann::json(true)) << "null counts as absent";

    launch.disable_error = "could not remove the entry";
    int queries = launch.queries;
    reply = call(*test->app, "autostart", {{"enable", false}});
    EXPECT_EQ(reply->error, std::optional<std::string>("could not remove the entry"));
    EXPECT_EQ(launch.queries, queries) << "the query is skipped after a failed change";

    launch.query_error = "cannot read";
    reply = call(*test->app, "autostart", nlohmann::json::object());
    EXPECT_EQ(reply->error, std::optional<std::string>("cannot read"));
}

TEST(Router, AppInfoNeverFails) {
    auto test = make_test_app();
    test->launch_at_login->enabled = true;
    auto reply = call(*test->app, "app_info", nlohmann::json::object());
    EXPECT_EQ(reply->value, (nlohmann::json{{"version", "0.4.60"},
                                            {"launch_at_login", true},
                                            {"platform", "linux"},
                                            {"metered", false},
                                            {"language", "en"}}));

    test->launch_at_login->query_error = "broken";
    test->app->metered = true;
    reply = call(*test->app, "app_info", nlohmann::json::object());
    EXPECT_EQ(reply->value, (nlohmann::json{{"version", "0.4.60"},
                                            {"launch_at_login", false},
                                            {"platform", "linux"},
                                            {"metered", true},
                                            {"language", "en"}}));
}

TEST(Router, OpenSetupNavigatesWithoutShowing) {
    auto test = make_test_app();
    test->shell.current_url = "http://127.0.0.1:8765/";
    auto reply = call(*test->app, "open_setup", nlohmann::json::object());
    EXPECT_EQ(reply->value, nlohmann::json(nullptr));
    EXPECT_EQ(test->shell.calls(), std::vector<std::string>{"navigate main corvane://localhost/index.html"});
}

TEST(Router, ReadLogsDefaultsAndAcceptsZero) {
    TempHome home;
    home.write(".corvane/logs/node-setup.log", "a\nb\n");
    auto test = make_test_app();
    auto reply = call(*test->app, "read_logs", nlohmann::json::object());
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->value) << reply->error.value_or("");
    EXPECT_EQ((*reply->value)["setup"], "a\nb");
    reply = call(*test->app, "read_logs", {{"lines", 0}});
    ASSERT_TRUE(reply->wait());
    EXPECT_EQ((*reply->value)["setup"], "");
}

TEST(Permissions, GrantsByWindowAndOrigin) {
    const std::string studio = "http://127.0.0.1:8765";
    auto ours = [] { return true; };
    struct Case {
        const char* window;
        std::string origin;
        bool builtin_only;  // what a row that grants the built-in pages only gets
        bool with_studio;   // what a row that grants the studio too gets
    };
    const Case cases[] = {
        {"main", "corvane://localhost", true, true},     {"main", studio, false, true},
        {"main", "http://127.0.0.1:8766", false, false}, {"main", "https://example.com", false, false},
        {"main", "http://localhost:8765", false, false}, {"main", "null", false, false},
        {"other", "corvane://localhost", false, false},  {"other", studio, false, false},
    };
    std::vector<std::string> builtin_only;
    for (const auto& command : command_table()) {
        if (command.callers == Callers::BuiltinPages) builtin_only.emplace_back(command.name);
        for (const auto& c : cases) {
            bool expected = command.callers == Callers::BuiltinPages ? c.builtin_only : c.with_studio;
            EXPECT_EQ(command_allowed(c.window, c.origin, command.name, studio, ours), expected)
                << command.name << " from " << c.window << " " << c.origin;
        }
    }
    EXPECT_EQ(builtin_only, std::vector<std::string>{"open_studio"}) << "the studio may not open itself again";
    EXPECT_EQ(command_table().size(), 10u);

    // Names that are no command pass from the two known origins only, so that the router declines them.
    EXPECT_TRUE(command_allowed("main", "corvane://localhost", "no_such_command", studio, ours));
    EXPECT_TRUE(command_allowed("main", studio, "no_such_command", studio, ours));
    EXPECT_FALSE(command_allowed("main", "https://example.com", "no_such_command", studio, ours));
    EXPECT_FALSE(command_allowed("main", "corvane://localhost", "", studio, ours));
}

TEST(Permissions, TheStudioHasNoGrantsWhileItsPortIsNotThisUsers) {
    const std::string studio = "http://127.0.0.1:8765";
    int asked = 0;
    auto not_ours = [&asked] {
        ++asked;
        return false;
    };
    for (const auto& command : command_table()) {
        EXPECT_FALSE(command_allowed("main", studio, command.name, studio, not_ours)) << command.name;
        EXPECT_TRUE(command_allowed("main", "corvane://localhost", command.name, studio, not_ours)) << command.name;
    }
    EXPECT_EQ(asked, 9) << "asked for each studio call but open_studio, never for the built-in pages";
}

// A call its page may not make fails with the bridge's text, and its body never runs: autostart
// would register, open_setup navigate, open_studio open a browser.
TEST(Router, ACallItsPageMayNotMakeFailsAndRunsNothing) {
    auto test = make_test_app();  // its studio at http://127.0.0.1:9, where no program of this user listens
    const std::string studio = test->app->engine_base;
    struct Case {
        const char* window;
        std::string origin;
        const char* name;
    };
    const Case cases[] = {
        {"main", "https://example.com", "autostart"},
        {"main", "https://example.com", "no_such_command"},
        {"main", "null", "open_setup"},
        {"main", studio, "open_studio"},
        {"main", studio, "autostart"},
        {"other", "corvane://localhost", "autostart"},
        {"main", "corvane://localhost", ""},
    };
    for (const auto& c : cases) {
        auto reply = std::make_shared<WaitableReply>();
        EXPECT_TRUE(dispatch(*test->app, {c.window, c.origin, c.name, {{"enable", true}}}, reply)) << c.name;
        EXPECT_EQ(reply->answers, 1) << c.name;
        EXPECT_EQ(reply->error, "command " + std::string(c.name) + " not allowed for origin " + c.origin);
    }
    EXPECT_FALSE(test->launch_at_login->enabled);
    EXPECT_EQ(test->launch_at_login->queries, 0);
    EXPECT_EQ(test->shell.calls(), std::vector<std::string>{});
}

TEST(Permissions, ManifestHasAnAllowAndDenyPairPerCommand) {
    auto manifest = permission_manifest();
    ASSERT_EQ(manifest.size(), 10u);
    for (const auto& permission : manifest) {
        if (permission.command == "remove_app_and_quit") {
            EXPECT_EQ(permission.allow, "allow-remove-app-and-quit");
            EXPECT_EQ(permission.deny, "deny-remove-app-and-quit");
        }
        if (permission.command == "app_info") {
            EXPECT_EQ(permission.allow, "allow-app-info");
        }
    }
}

}  // namespace
}  // namespace corvane
