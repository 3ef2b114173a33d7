// Another user's program on a loopback port, with real sockets: it gets no byte of a request, the
// tray says whose port it is, the window is not routed there and its pages get no grants.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/http.h"
#include "base/socket_owner.h"
#include "lib/router.h"
#include "support/listener_as.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/waitable_reply.h"
#include "tray/engine_client.h"
#include "tray/routing.h"
#include "tray/status_poller.h"
#include "tray/studio_sign_in.h"

namespace corvane {
namespace {

using testing::ListenerAs;
using testing::NOBODY;
using namespace std::chrono_literals;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define SKIP_UNLESS_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to start"

// A command from the main window's page of `origin`, answered before this returns.
std::shared_ptr<testing::WaitableReply> call_from(App& app, const std::string& origin, const std::string& name) {
    // Shared so that the caller can read the outcome afterwards: error for a refused command,
    // value for an answered one.
    auto reply = std::make_shared<testing::WaitableReply>();
    EXPECT_TRUE(dispatch(app, {"main", origin, name}, reply)) << name;
    return reply;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(SocketOwner, APortIsHeldByTheUserWhoseProgramListensOnIt) {
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;
        uid_t uid;
        SocketOwner holder;
    };
    const Case cases[] = {{"this user", getuid(), SocketOwner::ThisUser},
                          {"another user", NOBODY, SocketOwner::OtherUser}};
    for (const auto& c : cases) {
        ListenerAs listener(c.uid);
        ASSERT_TRUE(listener.started()) << c.name;
        // The same listener is asked about in two ways: by host and port, which tells three
        // outcomes apart, and by URL, which gives only yes or no.
        EXPECT_EQ(port_holder("127.0.0.1", listener.port()), c.holder) << c.name;
        EXPECT_EQ(served_by_this_user(listener.base() + "/settings/engine"), c.holder == SocketOwner::ThisUser)
            << c.name;
        listener.stop();
        // With the listener gone the holder is Unknown, and the URL check below must answer false
        // for that as well, not just for another user.
        EXPECT_EQ(port_holder("127.0.0.1", listener.port()), SocketOwner::Unknown) << c.name << ": nothing listens";
        EXPECT_FALSE(served_by_this_user(listener.base() + "/")) << c.name;
    }
    // Addresses that are not HTTP on loopback pass with no listener behind them, even when the
    // host part reads localhost, as in the built-in page's address.
    EXPECT_TRUE(served_by_this_user("corvane://localhost/index.html"));
    EXPECT_TRUE(served_by_this_user("https://example.com/"));
}

TEST(Http, ALoopbackRequestGoesOutOnlyToThisUsersProgram) {
    SKIP_UNLESS_ROOT();
    // The same request goes to both listeners, so only the listener's user can explain the
    // different outcomes.
    for (uid_t uid : {getuid(), NOBODY}) {
        bool ours = uid == getuid();
        ListenerAs listener(uid);
        ASSERT_TRUE(listener.started());
        http::Request request;
        request.url = listener.base() + "/api/health";
        request.headers = {{"Authorization", "Bearer s3cret"}};
        request.limit = 3s;

        auto outcome = http::perform(request);
        // The listener hands over what it received when it stops, so this has to follow the
        // request.
        std::string received = listener.stop();

        if (ours) {
            ASSERT_TRUE(outcome.response) << outcome.error;
            EXPECT_EQ(outcome.response->status, 200);
            EXPECT_NE(received.find("Authorization: Bearer s3cret"), std::string::npos) << received;
            EXPECT_FALSE(outcome.other_users_program);
        } else {
            EXPECT_FALSE(outcome.response);
            EXPECT_TRUE(outcome.other_users_program);
            // The whole text is compared, so the message must name the address and port and say
            // that nothing was sent.
            EXPECT_EQ(outcome.error, "another user's program listens on 127.0.0.1:" + std::to_string(listener.port()) +
                                         "; nothing was sent to it");
            EXPECT_EQ(received, "") << "not a byte of the request";
        }
    }
}

TEST(Http, AKeptConnectionEndsWithItsServerAndANewProgramOnThePortIsCheckedAnew) {
    SKIP_UNLESS_ROOT();
    // This user's server, which keeps connections for a second after each request. It closes them
    // first, so their ends on its port linger; SO_REUSEADDR lets the next program listen there,
    // as the engine's restart does.
    auto server = std::make_unique<httplib::Server>();
    server->set_keep_alive_timeout(1);
    // Has to be set before the bind below, because the options are applied when the listening
    // socket is created.
    server->set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->Get("/api/health", [](const httplib::Request& request, httplib::Response& response) {
        // The body is the client's port as the server sees it. Two equal bodies mean both requests
        // came over one connection, since a second connection open beside the first would have
        // another port.
        response.set_content(std::to_string(request.remote_port), "text/plain");
    });
    // Binding here gives the port number before the serving thread starts.
    int port = server->bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
    request.headers = {{"Authorization", "Bearer s3cret"}};
    request.limit = 3s;

    auto first = http::perform(request);
    auto second = http::perform(request);
    ASSERT_TRUE(first.response && second.response) << first.error << second.error;
    EXPECT_EQ(first.response->body, second.response->body) << "one connection for both";

    server->stop();  // closes the kept connection once it has lapsed
    // The thread uses the server through a reference, so it must end before the server is
    // destroyed.
    thread.join();
    server.reset();
    ListenerAs other(NOBODY, static_cast<std::uint16_t>(port));
    ASSERT_TRUE(other.started());
    // The request is unchanged, address and token included; only the program behind the port
    // differs, so the earlier success must not carry over.
    auto refused = http::perform(request);
    EXPECT_FALSE(refused.response);
    EXPECT_TRUE(refused.other_users_program) << refused.error;
    EXPECT_EQ(other.stop(), "") << "not a byte, so not the token";
}

TEST(EngineClient, AnotherUsersProgramOnTheEnginesPortGetsNoTokenAndTheStatusLineSaysWhose) {
    SKIP_UNLESS_ROOT();
    testing::TempHome home;
    home.write(".corvane/token", "s3cret-token\n");
    ListenerAs other(NOBODY);
    ASSERT_TRUE(other.started());
    auto test = testing::make_test_app(other.base());
    // Starts this address as not taken, so that the first poll below is the one that finds it
    // taken.
    tray::note_port_taken(other.base(), false);

    ::testing::internal::CaptureStderr();
    // Two polls with one message expected: the line is written when the state changes, not at each
    // poll.
    tray::poll_status(*test->app);
    tray::poll_status(*test->app);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: another user's program is using the engine's port");
    EXPECT_EQ(count(said, "another user's program is using the engine's port"), 1u) << said;
    // The start of the token is enough to search for, so a shortened token in the output would
    // fail this too.
    EXPECT_EQ(said.find("s3cret"), std::string::npos);

    auto signed_in = tray::studio_url(test->app->env, other.base(), "/settings/engine");
    ASSERT_FALSE(signed_in.ok());
    EXPECT_NE(signed_in.error().find("another user's program"), std::string::npos) << signed_in.error();

    // Routing treats the engine as not running: a window on the studio goes back to the setup page.
    test->shell.current_url = other.base() + "/settings/engine";
    tray::open_main_at(*test->app, "/");
    // Focus is the last step of showing the window, so the navigation checked next has been
    // recorded by then.
    ASSERT_TRUE(test->shell.wait_for_call("focus main"));
    EXPECT_EQ(test->shell.calls().front(), "navigate main corvane://localhost/index.html");

    // Its pages have no grants; the built-in pages keep theirs.
    for (const char* name : {"app_info", "remove_app_and_quit"}) {
        auto refused = call_from(*test->app, other.base(), name);
        EXPECT_EQ(refused->error, "command " + std::string(name) + " not allowed for origin " + other.base());
    }
    EXPECT_TRUE(call_from(*test->app, "corvane://localhost", "app_info")->value);

    // Stopped only after the polls, the sign-in, the routing and the page commands, so the empty
    // result covers them all.
    std::string received = other.stop();
    EXPECT_EQ(received, "") << "not a byte, so not the token";

    // This user's engine on the same port is asked again, with the token.
    ListenerAs engine(getuid(), other.port());
    ASSERT_TRUE(engine.started());
    tray::poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: ready");
    EXPECT_TRUE(call_from(*test->app, engine.base(), "app_info")->value) << "the studio's grants are back";
    EXPECT_NE(engine.stop().find("Authorization: Bearer s3cret-token"), std::string::npos);
}

}  // namespace
}  // namespace corvane
