// The origin that decides a page's access, where the window may go and where the token may go.
#include <gtest/gtest.h>

#include "base/origin.h"

namespace corvane {
namespace {

TEST(Origin, IsSchemeHostAndAPortThatIsNotTheDefault) {
    struct Case {
        const char* uri;
        const char* origin;
    };
    const Case cases[] = {
        {"corvane://localhost/index.html", "corvane://localhost"},
        {"corvane://localhost/", "corvane://localhost"},
        {"http://127.0.0.1:8765/settings/engine?x=1#top", "http://127.0.0.1:8765"},
        {"HTTP://LocalHost:8765/", "http://localhost:8765"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"https://example.com:443/a", "https://example.com"},
        {"https://example.com:8443/a", "https://example.com:8443"},
        {"http://[::1]:8765/", "http://[::1]:8765"},
        // The host is what follows the last "@" of the authority.
        {"http://127.0.0.1:8765@evil.example/", "http://evil.example"},
        {"http://user:pass@127.0.0.1:8765/", "http://127.0.0.1:8765"},
        {"about:blank", "null"},
        {"data:text/html,<p>x</p>", "null"},
        {"file:///etc/passwd", "null"},
        {"", "null"},
        {"not a url", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(Origin, ASignInAddressHasTheEnginesOriginWhateverItsCode) {
    // The code is placed exactly as the engine sent it, so its query need not be a valid URI.
    std::vector<std::string> listed{"corvane://localhost", "http://127.0.0.1:8765"};
    for (const char* code : {"ab%zz", "%", "a%2", "c0de needs%encoding", "%%41", "x#y"}) {
        std::string address = std::string("http://127.0.0.1:8765/api/session?code=") + code + "&next=/settings/engine";
        EXPECT_EQ(origin_of(address), "http://127.0.0.1:8765") << code;
        EXPECT_TRUE(origin_listed(origin_of(address), listed)) << code;
    }
    EXPECT_EQ(origin_of("http://127.0.0.1:8765@evil.example/api/session?code=%"), "http://evil.example");
}

// The reader the app keeps looks only at the scheme, host and port, and reads those strictly. The
// whole-URL reader it replaced refused a sign-in address whose code held a blank (so no origin for
// a page the window shows) and decoded "%61" in a host (so a host no page can have matched one).
TEST(Origin, HostAndPortAreReadStrictlyAndNothingAfterThem) {
    struct Case {
        std::string uri;
        const char* origin;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8765/api/session?code=c0de needs%encoding&next=/", "http://127.0.0.1:8765"},
        {"http://127.0.0.1:8765/a b", "http://127.0.0.1:8765"},
        {"http://ex%61mple.com/", "null"},
        {"http://exa mple.com/", "null"},
        {"http://h\t/", "null"},
        {"http://caf\xc3\xa9.example/", "null"},
        {"http://h:65536/", "null"},
        {"http://h:8a/", "null"},
        {"http://h:-1/", "null"},
        {"http://h:123456/", "null"},
        {"http://h:0080/", "http://h"},
        {"http://h:/x", "http://h"},
        {"http://[::1/", "null"},
        {"http://[::1]x/", "null"},
        {"http://[not-v6]/", "null"},
        {"http://[fe80::1%25lo]/", "null"},
        {std::string("http://[::1\0 x]/", 16), "null"},
        {"http://[::FFFF:127.0.0.1]:8765/", "http://[::ffff:127.0.0.1]:8765"},
        {"http:/127.0.0.1:8765/", "null"},
        {"1http://h/", "null"},
        {"://h/", "null"},
        {"http://", "null"},
        {"http://@/", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(Origin, PartsCarryTheDefaultPortAndOnlyHttpAndHttpsAreWebOrigins) {
    auto engine = parse_origin("HTTP://127.0.0.1:8765/x");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->scheme, "http");
    EXPECT_EQ(engine->host, "127.0.0.1");
    EXPECT_EQ(engine->port, 8765);
    EXPECT_EQ(parse_origin("https://example.com/")->port, 443);
    EXPECT_EQ(parse_origin("http://[::1]/")->host, "::1");
    EXPECT_EQ(parse_origin("corvane://localhost/index.html")->port, -1);

    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8765", true}, {"https://example.com", true},
        {"corvane://localhost", false},  {"null", false},
        {"ftp://example.com", false},    {"httpx://example.com", false},
    };
    for (const auto& [origin, web] : cases) EXPECT_EQ(is_web_origin(origin), web) << origin;
}

TEST(Origin, OnlyListedOriginsMatchAndNullNever) {
    std::vector<std::string> listed{"corvane://localhost", "http://127.0.0.1:8765", "null"};
    EXPECT_TRUE(origin_listed("corvane://localhost", listed));
    EXPECT_TRUE(origin_listed("http://127.0.0.1:8765", listed));
    EXPECT_FALSE(origin_listed("http://127.0.0.1:8766", listed));
    EXPECT_FALSE(origin_listed("http://localhost:8765", listed));
    EXPECT_FALSE(origin_listed("null", listed));
}

}  // namespace
}  // namespace corvane
