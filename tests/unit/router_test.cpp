// The command router and the grants the bridge checks before it.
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
    for (const char* name : {"run_node_", "Run_node", "RUN_NODE", "app", "", "run_nod", " app_info", "app_info\n"}) {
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
    EXPECT_EQ(
        reply->value,
        (nlohmann::json{{"version", "0.4.60"}, {"launch_at_login", true}, {"platform", "linux"}, {"metered", false}}));

    test->launch_at_login->query_error = "broken";
    test->app->metered = true;
    reply = call(*test->app, "app_info", nlohmann::json::object());
    EXPECT_EQ(
        reply->value,
        (nlohmann::json{{"version", "0.4.60"}, {"launch_at_login", false}, {"platform", "linux"}, {"metered", true}}));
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
    for (const auto& name : command_names()) {
        EXPECT_TRUE(command_allowed("main", "corvane://localhost", name, studio, ours)) << name;
        EXPECT_EQ(command_allowed("main", studio, name, studio, ours), name != "open_studio") << name;
        EXPECT_FALSE(command_allowed("main", "http://127.0.0.1:8766", name, studio, ours)) << name;
        EXPECT_FALSE(command_allowed("main", "https://example.com", name, studio, ours)) << name;
        EXPECT_FALSE(command_allowed("main", "http://localhost:8765", name, studio, ours)) << name;
        EXPECT_FALSE(command_allowed("main", "null", name, studio, ours)) << name;
        EXPECT_FALSE(command_allowed("other", "corvane://localhost", name, studio, ours)) << name;
    }
    EXPECT_EQ(command_names().size(), 10u);
}

TEST(Permissions, TheStudioHasNoGrantsWhileItsPortIsNotThisUsers) {
    const std::string studio = "http://127.0.0.1:8765";
    int asked = 0;
    auto not_ours = [&asked] {
        ++asked;
        return false;
    };
    for (const auto& name : command_names()) {
        EXPECT_FALSE(command_allowed("main", studio, name, studio, not_ours)) << name;
        EXPECT_TRUE(command_allowed("main", "corvane://localhost", name, studio, not_ours)) << name;
    }
    EXPECT_EQ(asked, 9) << "asked for each studio call but open_studio, never for the built-in pages";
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
