// The origin that decides a page's access and where the window may go.
#include <gtest/gtest.h>

#include "shell/gtk/origin.h"

namespace corvane::gtk {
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

TEST(Origin, OnlyListedOriginsMatchAndNullNever) {
    std::vector<std::string> listed{"corvane://localhost", "http://127.0.0.1:8765", "null"};
    EXPECT_TRUE(origin_listed("corvane://localhost", listed));
    EXPECT_TRUE(origin_listed("http://127.0.0.1:8765", listed));
    EXPECT_FALSE(origin_listed("http://127.0.0.1:8766", listed));
    EXPECT_FALSE(origin_listed("http://localhost:8765", listed));
    EXPECT_FALSE(origin_listed("null", listed));
}

}  // namespace
}  // namespace corvane::gtk
