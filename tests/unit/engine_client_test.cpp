// The engine client and the studio sign-in against a scripted engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "tray/engine_client.h"
#include "tray/studio_sign_in.h"

namespace corvane::tray {
namespace {

using testing::FakeEngine;
using testing::Scripted;
using testing::TempHome;
using namespace std::chrono_literals;

TEST(EngineClient, TokenIsTrimmedAndSentOnlyInTheAuthorizationHeader) {
    TempHome home;
    // The file has two blanks before the token and a line feed after it; a line feed left in would
    // break the header line.
    home.write(".corvane/token", "  s3cret-token\n");
    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, R"({"current":null})"});

    auto health = api_get(home.env(), engine.base(), "/api/health", 3s);

    ASSERT_TRUE(health.has_value());
    auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer s3cret-token");
    EXPECT_EQ(requests[0].header("User-Agent"), "corvane-tray/3 (Corvane)");
    EXPECT_EQ(requests[0].path, "/api/health");
}

// Two different causes give the same empty token: no file at all, then a file whose bytes cannot
// be UTF-8. Neither stops the request from going out.
TEST(EngineClient, MissingOrUnreadableTokenSendsAnEmptyBearer) {
    TempHome home;
    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, "{}"});
    EXPECT_EQ(token(home.env()), "");
    // The blank after \xfe also ends the hex escape; without it the letters of "bad" would be read
    // as further hex digits.
    home.write(".corvane/token", std::string("\xff\xfe bad", 6));
    EXPECT_EQ(token(home.env()), "") << "a token that is not UTF-8 counts as missing";

    EXPECT_EQ(token_header(home.env()), (std::pair<std::string, std::string>{"Authorization", "Bearer "}));
    ASSERT_TRUE(api_get(home.env(), engine.base(), "/api/health", 3s));
    // The header still goes out; the server drops the trailing blank as optional white space.
    EXPECT_EQ(engine.requests().at(0).header("Authorization"), "Bearer");
}

TEST(EngineClient, HomeFolderFallsBackToTmpWithoutHome) {
    TempHome home;
    EXPECT_EQ(corv(home.env(), "token"), home.path() / ".corvane" / "token");
    Env homeless;
    EXPECT_EQ(corv(homeless, "worker.pause"), std::filesystem::path("/tmp/.corvane/worker.pause"));
    Env odd;
    odd.home = "/home/not\xff-unicode";
    // A home path that is not valid UTF-8 is treated like an unset one, so the result is the /tmp
    // folder and not a path with the odd bytes in it.
    EXPECT_EQ(corv(odd, "token"), std::filesystem::path("/tmp/.corvane/token"));
}

// Both conditions are needed, and the cases break them one at a time: 204 has a good status but no
// JSON to read, while 401 and 500 carry valid JSON under a status that rules it out.
TEST(EngineClient, AnswersNothingUnlessStatusBelow400AndBodyIsJson) {
    TempHome home;
    FakeEngine engine;
    struct Case {
        const char* name;
        Scripted answer;
        bool expect_value;
    };
    const Case cases[] = {
        {"200 JSON object", {200, R"({"current":null})"}, true},
        {"200 JSON array", {200, "[1,2]"}, true},
        {"204 empty body", {204, ""}, false},
        {"200 HTML page", {200, "<html>hi</html>", "text/html"}, false},
        {"401 with JSON body", {401, R"({"error":"no"})"}, false},
        {"500 with JSON body", {500, R"({"error":"boom"})"}, false},
        {"404 plain", {404, "not found", "text/plain"}, false},
    };
    for (const auto& c : cases) {
        // Each pass scripts the same method and path anew, so the one engine gives this case's
        // answer to the next request.
        engine.answer("GET", "/api/health", c.answer);
        EXPECT_EQ(api_get(home.env(), engine.base(), "/api/health", 3s).has_value(), c.expect_value) << c.name;
    }
}

TEST(EngineClient, RefusedConnectionAndSlowAnswerGiveNothingWithinTheLimit) {
    TempHome home;
    int free_port;
    {
        FakeEngine gone;  // bind a port, then let it go so nothing listens there
        free_port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    }
    EXPECT_FALSE(api_get(home.env(), "http://127.0.0.1:" + std::to_string(free_port), "/api/health", 3s));

    FakeEngine engine;
    engine.answer("GET", "/api/health", {200, "{}", "application/json", 3000ms});
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(api_get(home.env(), engine.base(), "/api/health", 1s));
    // The answer comes after 3 seconds and the limit is 1. A bound of 2.5 seconds leaves room for
    // a slow machine and still shows that the client gave up before the answer came.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

// Letters, digits and / ? = & _ - stay, other characters are dropped, and an empty result becomes
// "/". A percent sign is dropped and not decoded, so "%2e" leaves "2e" and no dot. A missing
// leading slash is not added: "settings" stays as it is.
TEST(StudioSignIn, NextPathKeepsOnlySafeCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/settings/engine", "/settings/engine"},
        {"", "/"},
        {"settings", "settings"},
        {"/a.b x#y", "/abxy"},
        {"/p%2e?q=1&r=_-", "/p2e?q=1&r=_-"},
        {"/caf\xc3\xa9", "/caf"},
        {"...", "/"},
    };
    for (const auto& [path, next] : cases) EXPECT_EQ(studio_next(path), next) << path;
}

TEST(StudioSignIn, PostsForACodeAndBuildsTheSignedInAddress) {
    TempHome home;
    home.write(".corvane/token", "tok\n");
    FakeEngine engine;
    engine.answer("POST", "/api/session", {200, R"({"code":"c0de needs%encoding"})"});

    auto url = studio_url(home.env(), engine.base(), "/settings/engine");

    ASSERT_TRUE(url.ok()) << url.error();
    // The code goes into the address exactly as the engine sent it, with its blank and percent
    // sign, followed by the filtered next path.
    EXPECT_EQ(url.value(), engine.base() + "/api/session?code=c0de needs%encoding&next=/settings/engine");
    auto request = engine.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("User-Agent"), "corvane-tray/3 (Corvane)");
}

// The order of the checks decides the text. A bad status comes first: the engine's own "error" is
// used if it is a string, otherwise the status number. With status 200 the body must be an object
// whose "code" is a string; a number such as 1234 is not converted.
TEST(StudioSignIn, FailuresGiveTheirExactTexts) {
    TempHome home;
    // The token has a value that is easy to find, so the check further down can show that it does
    // not slip into an error text.
    home.write(".corvane/token", "secret-value");
    FakeEngine engine;
    struct Case {
        const char* name;
        Scripted answer;
        const char* error;
    };
    const Case cases[] = {
        {"401 with error text", {401, R"({"error":"bad token"})"}, "bad token"},
        {"500 without JSON", {500, "oops", "text/plain"}, "engine answered 500"},
        {"403 with non-text error", {403, R"({"error":42})"}, "engine answered 403"},
        {"200 without code", {200, R"({"token":"x"})"}, "the engine gave no sign-in code"},
        {"200 with number code", {200, R"({"code":1234})"}, "the engine gave no sign-in code"},
        {"200 with array", {200, R"(["code"])"}, "the engine gave no sign-in code"},
    };
    for (const auto& c : cases) {
        engine.answer("POST", "/api/session", c.answer);
        auto url = studio_url(home.env(), engine.base(), "/");
        ASSERT_FALSE(url.ok()) << c.name;
        EXPECT_EQ(url.error(), c.error) << c.name;
    }

    engine.answer("POST", "/api/session", {200, "<html>", "text/html"});
    auto url = studio_url(home.env(), engine.base(), "/");
    ASSERT_FALSE(url.ok());
    // Under status 200 a body that is not JSON gives the reader's parse error, whereas the same
    // kind of body under 500 gave just the status.
    EXPECT_NE(url.error().find("parse error"), std::string::npos) << url.error();
    EXPECT_EQ(url.error().find("secret-value"), std::string::npos);

    // A body cut short inside its code: the reader's text keeps none of it.
    for (const char* body : {R"({"code":"half-a-code)", "{\"code\":\"half-a-code\n\"}", R"({"code":"half-a-code" x)"}) {
        // The bodies break in three ways: the text ends inside the string, a raw line feed stands
        // in the string, and a stray x follows the finished string. The JSON library's messages
        // quote what was last read, so passing them on whole would show the code.
        engine.answer("POST", "/api/session", {200, body});
        auto cut = studio_url(home.env(), engine.base(), "/");
        ASSERT_FALSE(cut.ok()) << body;
        EXPECT_NE(cut.error().find("parse error"), std::string::npos) << cut.error();
        EXPECT_EQ(cut.error().find("half-a-code"), std::string::npos) << cut.error();
    }
}

TEST(StudioSignIn, ACodeThatWouldNeedEncodingIsPlacedAsSent) {
    TempHome home;
    FakeEngine engine;
    for (const char* code : {"ab%zz", "%", "a%2", "%%41"}) {
        // Building the body with dump() does the JSON quoting and leaves percent signs alone, so
        // the engine sends each code as written in the list.
        engine.answer("POST", "/api/session", {200, nlohmann::json{{"code", code}}.dump()});
        auto url = studio_url(home.env(), engine.base(), "/settings/engine");
        ASSERT_TRUE(url.ok()) << code;
        EXPECT_EQ(url.value(), engine.base() + "/api/session?code=" + code + "&next=/settings/engine");
    }
}

TEST(StudioSignIn, NoAnswerGivesTheClientError) {
    TempHome home;
    FakeEngine engine;
    // The scripted answer holds a good code but comes after 6 seconds. A client that waited for it
    // would return an address, so the failure below shows that the limit ended the call.
    engine.answer("POST", "/api/session", {200, R"({"code":"x"})", "application/json", 6000ms});
    auto started = std::chrono::steady_clock::now();
    auto url = studio_url(home.env(), engine.base(), "/");
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 7000ms) << "the sign-in has a 5-second limit";
}

}  // namespace
}  // namespace corvane::tray
