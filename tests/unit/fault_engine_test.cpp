// An engine that misbehaves below HTTP: it hangs after accepting, answers bytes that are not
// HTTP, or closes in the middle of an answer. Every caller gets no answer (or its error text)
// within its own limit, and nothing it reports carries the token.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/engine_client.h"
#include "tray/routing.h"
#include "tray/status_poller.h"
#include "tray/studio_sign_in.h"

namespace corvane::tray {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Puts a scripted loopback server in the engine's place and runs the tray's callers against it:
// api_get, poll_status, studio_url and open_main_at. RawEngine serves from one background thread,
// which shares its connection count and held sockets with the test thread under a mutex. Each test
// writes the token file, starts the server, then builds an app pointed at its port, and reads the
// outcome from return values, the menu text and the calls the test shell recorded.
constexpr const char* TOKEN = "fault-test-token-7f3a";

// A loopback server that reads each request and then does what it was told: answers `reply`
// (raw bytes, then closes) after `delay`, or, with `hang`, holds the connection open unanswered
// until the server goes away.
class RawEngine {
public:
    struct Behaviour {
        std::string reply;
        std::chrono::milliseconds delay{0};
        bool hang = false;
    };

    explicit RawEngine(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one; getsockname then writes it back into
        // address in network byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // Started in the body, when every member is constructed, including stopping_ and mutex_,
        // which are declared after thread_.
        thread_ = std::thread([this] { serve(); });
    }

    ~RawEngine() {
        // The order matters: serve() uses listener_ until it sees the flag, so the thread must be
        // joined before the descriptor is closed.
        stopping_ = true;
        thread_.join();
        close(listener_);
        std::lock_guard lock(mutex_);
        for (int held : held_) close(held);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            // Waits at most 50 ms at a time, so an idle server soon notices stopping_; a bare
            // accept4 would block the join.
            if (poll(&ready, 1, 50) <= 0) continue;
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            // The request is read even when the reply ignores it: closing a socket with unread
            // input can reset the connection, and the client could lose the reply.
            read_request(connection);
            if (behaviour_.hang) {
                // The socket is kept open for the destructor to close, and the thread goes back to
                // accepting, so several callers can hang at once.
                std::lock_guard lock(mutex_);
                held_.push_back(connection);
                continue;
            }
            std::this_thread::sleep_for(behaviour_.delay);
            std::size_t sent = 0;
            while (sent < behaviour_.reply.size()) {
                // send may take only part of a large reply, hence the loop. MSG_NOSIGNAL turns a
                // client that has already hung up into an error here; SIGPIPE would end the test
                // process.
                ssize_t count =
                    send(connection, behaviour_.reply.data() + sent, behaviour_.reply.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) break;
                sent += static_cast<std::size_t>(count);
            }
            close(connection);
        }
    }

    // Up to the blank line after the headers, and the body its Content-Length announces.
    static void read_request(int connection) {
        std::string request;
        char buffer[4096];
        for (;;) {
            pollfd ready{connection, POLLIN, 0};
            if (poll(&ready, 1, 2000) <= 0) return;
            ssize_t count = recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) return;
            request.append(buffer, static_cast<std::size_t>(count));
            auto end = request.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            auto field = request.find("Content-Length: ");
            // "Content-Length: " is 16 characters long, and stoul stops at the line's end. With
            // the blank line found at 100 and a body of 20, the request is whole at 100 + 4 + 20 =
            // 124 bytes.
            std::size_t body = field == std::string::npos ? 0 : std::stoul(request.substr(field + 16));
            if (request.size() >= end + 4 + body) return;
        }
    }

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    int connections_ = 0;
};

std::string http_answer(const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra_headers + "\r\n" + body;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Home {
    testing::TempHome home;
    Home() { home.write(".corvane/token", TOKEN); }
};

TEST(EngineFaults, AHungEngineCostsEachCallerOnlyItsOwnLimit) {
    Home home;
    RawEngine engine({.reply = "", .delay = {}, .hang = true});
    auto test = testing::make_test_app(engine.base());

    // All at once, as the poller, a routing thread and the sign-in would meet a hung engine.
    auto start = Clock::now();
    auto health = std::async(std::launch::async, [&] {
        auto answer = api_get(test->app->env, engine.base(), "/api/health", 1s);
        return std::pair{answer.has_value(), seconds_since(start)};
    });
    auto sign_in = std::async(std::launch::async, [&] {
        auto url = studio_url(test->app->env, engine.base(), "/settings/engine");
        return std::pair{url, seconds_since(start)};
    });
    auto poll = std::async(std::launch::async, [&] {
        poll_status(*test->app);
        return seconds_since(start);
    });
    open_main_at(*test->app, "/settings/engine");

    auto [answered, health_seconds] = health.get();
    EXPECT_FALSE(answered);
    // The first number is the caller's own limit and the second is slack: 1 s here, 3 s for the
    // poll and 5 s for the sign-in.
    EXPECT_LT(health_seconds, 1 + 2.0);

    // The poll runs on another thread, so its result is awaited before the menu text it sets is
    // read.
    double poll_seconds = poll.get();
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: engine not running");
    EXPECT_LT(poll_seconds, 3 + 2.0);

    // Routing waits out its 2 s health limit, then keeps the setup page and raises the window.
    ASSERT_TRUE(test->shell.wait_for_call("focus main", 2 + 3.0));
    for (const auto& call : test->shell.calls()) EXPECT_EQ(call.rfind("navigate", 0), std::string::npos) << call;

    auto [url, sign_in_seconds] = sign_in.get();
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().empty());
    EXPECT_EQ(url.error().find(TOKEN), std::string::npos);
    EXPECT_LT(sign_in_seconds, 5 + 2.0);
    // At least one connection each for the health check, the sign-in, the poll and routing, so
    // none of them failed before reaching the engine.
    EXPECT_GE(engine.connections(), 4);
}

TEST(EngineFaults, AnswersThatAreNotWholeHttpAreNoAnswer) {
    Home home;
    const std::string big(5 * 1024 * 1024, ' ');
    struct Case {
        const char* name;
        std::string reply;
    };
    // The noise starts with a zero byte, so its length is given: 8 bytes and two line ends make
    // 12. The last two replies are well-formed HTTP with a correct Content-Length; one fails on
    // its JSON, the other on its size.
    const Case cases[] = {
        {"binary noise", std::string("\x00\xff\x13\x37\xde\xad\xbe\xef\r\n\r\n", 12)},
        {"not HTTP", "hello, this is not an engine\r\n\r\n"},
        {"closed before anything", ""},
        {"closed after the status line", "HTTP/1.1 200 OK\r\n"},
        {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Type: applic"},
        {"closed inside the body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
         "{\"code\":\"abc\",\"current\":"},
        {"broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n{}\r\n0\r\n\r\n"},
        {"JSON cut short", http_answer("{\"code\":\"abc\",\"current\":nul")},
        {"an answer larger than the client keeps", http_answer("{\"code\":\"abc\",\"pad\":\"" + big + "\"}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and app for each case, so a status text left by the case before cannot pass
        // for this one's.
        RawEngine engine({.reply = c.reply, .delay = {}, .hang = false});
        auto test = testing::make_test_app(engine.base());

        EXPECT_FALSE(api_get(test->app->env, engine.base(), "/api/health", 3s));

        poll_status(*test->app);
        EXPECT_EQ(test->shell.menu_text("status"), "Corvane: engine not running");

        auto url = studio_url(test->app->env, engine.base(), "/");
        ASSERT_FALSE(url.ok()) << url.value();
        EXPECT_FALSE(url.error().empty());
        EXPECT_EQ(url.error().find(TOKEN), std::string::npos) << url.error();
    }
}

TEST(EngineFaults, ASlowAnswerWithinTheLimitIsUsed) {
    Home home;
    // One reply serves every request: the poll shows "ready" for a null "current", and the sign-in
    // takes "code". The 1.2 s delay applies to each request separately, so routing's two steps
    // take about 2.4 s together, yet each stays within its own limit.
    RawEngine engine({.reply = http_answer(R"({"current":null,"code":"c-1"})"), .delay = 1200ms, .hang = false});
    auto test = testing::make_test_app(engine.base());

    poll_status(*test->app);  // 3 s limit
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: ready");

    auto url = studio_url(test->app->env, engine.base(), "/settings/engine");  // 5 s limit
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url.value(), engine.base() + "/api/session?code=c-1&next=/settings/engine");

    open_main_at(*test->app, "/");  // 2 s health limit, then the sign-in
    // Waiting for the focus call first means calls() is not empty when front() is read, and
    // navigation must have come before the focus.
    ASSERT_TRUE(test->shell.wait_for_call("focus main", 10));
    EXPECT_EQ(test->shell.calls().front(), "navigate main " + engine.base() + "/api/session?code=c-1&next=/");
}

}  // namespace
}  // namespace corvane::tray
