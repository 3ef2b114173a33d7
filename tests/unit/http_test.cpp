/*
 * Sends requests through perform() to servers that run inside the test process on loopback, and
 * checks the Outcome: a status and body when an answer came, an error text when none did. The
 * general tests use an httplib server with small fixed routes, run on a thread of its own. The
 * last test speaks HTTP over a raw socket instead, because it has to drop a connection after
 * taking a request from it. Both servers let the system choose the port, so a test builds its
 * server first and then asks it for the URL. Whether a connection was reused shows in the client
 * port that the server sees.
 */
#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace corvane::http {
namespace {

using namespace std::chrono_literals;

// A local server with the answers these tests need. Unless told otherwise, each answer closes
// its connection, so that the server stops at once (a kept connection holds one of its threads
// until the connection lapses).
class Server {
public:
    // How many requests one connection may carry, and how many seconds it may sit idle before the
    // server closes it. {1, 1} closes after the first answer; {100, 1} keeps the connection
    // through a run of quick requests.
    struct KeepAlive {
        std::size_t requests;
        int idle_seconds;
    };

    Server() : Server(KeepAlive{1, 1}) {}
    explicit Server(KeepAlive keep_alive) {
        server_.set_keep_alive_max_count(keep_alive.requests);
        server_.set_keep_alive_timeout(keep_alive.idle_seconds);
        server_.Get("/echo",
                    [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Post("/echo",
                     [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such page", "text/plain");
        });
        server_.Get("/moved",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo"); });
        // The client's port: the same for requests over one connection.
        server_.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        server_.Get("/auth", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Authorization"), "text/plain");
        });
        server_.Get("/away", [](const httplib::Request& request, httplib::Response& response) {
            // The target comes from the query, so the same route can send the client back to this
            // server or on to another one.
            response.set_redirect(request.get_param_value("to"));
        });
        server_.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.get_param_value("n")), 'b'), "text/plain");
        });
        // One byte every 50 ms for ten seconds: each read is quick, the whole answer is not.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            // A chunked answer carries no total length, so the client cannot tell from the headers
            // how long it will take.
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                // 200 writes at 50 ms make the ten seconds. stopping_ is checked on each turn, so
                // that a test which is done does not wait for the rest when its server is
                // destroyed.
                for (int i = 0; i < 200 && !stopping_ && sink.is_writable(); ++i) {
                    std::this_thread::sleep_for(50ms);
                    if (!sink.write("x", 1)) return false;
                }
                sink.done();
                return true;
            });
        });
        // The port is bound before the thread starts, so port_ is fixed by the time the
        // constructor returns and no other thread writes it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // The order matters: the flag lets a running /trickle handler leave its loop, stop() makes
    // listen_after_bind() return, and join() waits for that before the members the thread uses are
    // destroyed.
    ~Server() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Answers "<method> <X-Test header> <content type> <body>".
    static void echo(const httplib::Request& request, httplib::Response& response) {
        // A header that was not sent reads as an empty string while its separator stays. A GET
        // with no headers and no body thus gives "GET" and three spaces, and one with X-Test "one"
        // gives "GET one" and two.
        response.set_content(request.method + " " + request.get_header_value("X-Test") + " " +
                                 request.get_header_value("Content-Type") + " " + request.body,
                             "text/plain");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Written by the test's thread and read by the handler on a server thread, hence atomic.
    std::atomic<bool> stopping_{false};
};

TEST(Http, GetAndPostCarryTheirHeadersAndBodyAndAnyStatusIsAnAnswer) {
    Server server;
    Request get;
    get.url = server.url("/echo");
    get.headers = {{"X-Test", "one"}};
    Request post = get;
    post.method = "POST";
    post.headers = {{"X-Test", "two"}, {"Content-Type", "application/json"}};
    post.body = R"({"a":1})";
    Request missing;
    missing.url = server.url("/missing");
    Request empty;
    empty.url = server.url("/empty");
    Request head = get;
    head.method = "HEAD";
    Request moved;
    moved.url = server.url("/moved");
    Request followed = moved;
    followed.follow_redirects = true;

    // The pairs point at the requests above, which have to outlive the loop. /moved appears twice:
    // its own 302 when redirects are not followed, and the answer of /echo when they are. HEAD
    // gets the status of the GET but no body.
    const std::pair<const Request*, std::pair<long, std::string>> cases[] = {
        {&get, {200, "GET one  "}},
        {&post, {200, R"(POST two application/json {"a":1})"}},
        {&missing, {404, "no such page"}},
        {&moved, {302, ""}},
        {&empty, {204, ""}},
        {&head, {200, ""}},
        {&followed, {200, "GET   "}},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request->method + " " + request->url);
        Outcome outcome = perform(*request);
        ASSERT_TRUE(outcome.response) << outcome.error;
        EXPECT_EQ(outcome.response->status, expected.first);
        EXPECT_EQ(outcome.response->body, expected.second);
    }
}

TEST(Http, TheLimitHoldsForTheWholeRequest) {
    Server server;
    Request request;
    request.url = server.url("/trickle");
    // Bytes arrive every 50 ms, so a timeout that started over with each read would never reach
    // 300 ms. Only a limit on the whole request ends this one.
    request.limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = perform(request);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.error.empty());
    // The answer would take ten seconds; the limit ends it long before.
    EXPECT_LT(took, 5s);
}

TEST(Http, NothingListeningIsAnErrorText) {
    Request request;
    // The test relies on nothing listening on this loopback port, so that the connection is
    // refused.
    request.url = "http://127.0.0.1:9/";
    Outcome outcome = perform(request);
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.error.empty());
}

TEST(Http, AnAnswerAboveItsCapFailsWhetherKeptOrWrittenToASink) {
    Server server;
    for (bool to_sink : {false, true}) {
        SCOPED_TRACE(to_sink ? "sink" : "kept");
        // The cap itself is still allowed: 999 and 1000 bytes pass, 1001 is the first size to
        // fail, and 100000 is far beyond it.
        for (std::size_t size : {999u, 1000u, 1001u, 100000u}) {
            SCOPED_TRACE(size);
            // A new file for each size, so its position starts at zero and ftell() below gives the
            // number of bytes this one request wrote.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
            ASSERT_TRUE(file);
            Request request;
            request.url = server.url("/bytes?n=" + std::to_string(size));
            request.max_body = 1000;
            if (to_sink) request.sink = file.get();
            Outcome outcome = perform(request);
            if (size > 1000) {
                EXPECT_FALSE(outcome.response);
                EXPECT_EQ(outcome.error, "answer too large");
                continue;
            }
            ASSERT_TRUE(outcome.response) << outcome.error;
            std::fflush(file.get());
            // The body lands in one place only: with a sink the response's own body stays empty,
            // without one the file does.
            EXPECT_EQ(outcome.response->body.size(), to_sink ? 0 : size);
            EXPECT_EQ(static_cast<std::size_t>(std::ftell(file.get())), to_sink ? size : 0);
        }
    }
}

TEST(Http, ARedirectToAnotherOriginLeavesTheCredentialsBehind) {
    Server first, second;
    for (const auto& [to, expected] : {std::pair{first.url("/auth"), "Bearer s3cret"}, {second.url("/auth"), ""}}) {
        SCOPED_TRACE(to);
        Request request;
        request.url = first.url("/away?to=" + to);
        request.headers = {{"Authorization", "Bearer s3cret"}};
        request.follow_redirects = true;
        Outcome outcome = perform(request);
        ASSERT_TRUE(outcome.response) << outcome.error;
        EXPECT_EQ(outcome.response->body, expected);
    }
}

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty string and goes on.
std::string get(const std::string& url) {
    Request request;
    request.url = url;
    request.limit = 3s;
    Outcome outcome = perform(request);
    EXPECT_TRUE(outcome.response) << url << ": " << outcome.error;
    return outcome.response ? outcome.response->body : "";
}

TEST(Http, ALoopbackConnectionIsKeptAndMadeAnewOnceTheServerClosedIt) {
    Server server({.requests = 100, .idle_seconds = 1});
    std::string port = get(server.url("/port"));
    EXPECT_EQ(get(server.url("/port")), port);
    EXPECT_EQ(get(server.url("/echo")), "GET   ");
    EXPECT_EQ(get(server.url("/port")), port) << "one connection for every request";

    std::this_thread::sleep_for(1500ms);  // the server closes the idle connection after a second
    std::string after = get(server.url("/port"));
    // A new connection comes from another client port, and the request itself must succeed
    // although the kept connection is gone.
    EXPECT_NE(after, port);
    EXPECT_EQ(get(server.url("/port")), after);
}

// A server on a raw socket that answers the first request of its first connection, then closes
// that connection when the next request arrives on it, unanswered, and answers on a new one.
class DroppingServer {
public:
    DroppingServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address was zeroed, so it asks for port 0 and the system picks a free one;
        // getsockname() below reads back which.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the sockets down wakes a thread blocked in accept() or read(). The listener is
    // closed only after the join, while no other thread can still be using its descriptor.
    ~DroppingServer() {
        shutdown(listener_, SHUT_RDWR);
        if (int open = open_; open >= 0) shutdown(open, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }

private:
    // Reads one request's head; false when the connection ended first.
    static bool read_request(int connection) {
        std::string head;
        char byte;
        while (head.find("\r\n\r\n") == std::string::npos) {
            // One byte at a time, so nothing past the blank line is consumed. Both a closed
            // connection and a read error end it with false.
            if (read(connection, &byte, 1) != 1) return false;
            head += byte;
        }
        return true;
    }

    static void answer(int connection, const std::string& body) {
        // With a Content-Length the client knows where the answer ends without a close, so it can
        // keep the connection.
        std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!write(connection, text.data(), text.size());
    }

    void serve() {
        int first = accept(listener_, nullptr, nullptr);
        if (first < 0) return;
        ++connections_;
        if (read_request(first)) answer(first, "first");
        // The result does not matter: whether a second request came or the client left, the
        // connection is closed without an answer.
        read_request(first);
        close(first);
        int second = accept(listener_, nullptr, nullptr);
        if (second < 0) return;
        // Lets the destructor shut this connection down and so end the last read below.
        open_ = second;
        ++connections_;
        if (read_request(second)) answer(second, "second");
        read_request(second);  // until the client lets the connection go, or the test ends
        open_ = -1;
        close(second);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> open_{-1};
    std::thread thread_;
};

TEST(Http, ARequestOnAKeptConnectionThatTheServerDropsGoesOutAgainOnANewOne) {
    DroppingServer server;
    EXPECT_EQ(get(server.url()), "first");
    // The body "second" is sent only on the second connection, so the client noticed the drop and
    // repeated the request without reporting an error.
    EXPECT_EQ(get(server.url()), "second");
    EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace corvane::http
