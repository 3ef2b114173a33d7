#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace corvane::http {
namespace {

using namespace std::chrono_literals;

// A local server with the answers these tests need.
class Server {
public:
    Server() {
        server_.Get("/echo",
                    [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Post("/echo",
                     [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such page", "text/plain");
        });
        server_.Get("/moved",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo"); });
        server_.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.get_param_value("n")), 'b'), "text/plain");
        });
        // One byte every 50 ms for ten seconds: each read is quick, the whole answer is not.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 200 && !stopping_ && sink.is_writable(); ++i) {
                    std::this_thread::sleep_for(50ms);
                    if (!sink.write("x", 1)) return false;
                }
                sink.done();
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Server() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Answers "<method> <X-Test header> <content type> <body>".
    static void echo(const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + " " + request.get_header_value("X-Test") + " " +
                                 request.get_header_value("Content-Type") + " " + request.body,
                             "text/plain");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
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
    Request moved;
    moved.url = server.url("/moved");
    Request followed = moved;
    followed.follow_redirects = true;

    const std::pair<const Request*, std::pair<long, std::string>> cases[] = {
        {&get, {200, "GET one  "}},        {&post, {200, R"(POST two application/json {"a":1})"}},
        {&missing, {404, "no such page"}}, {&moved, {302, ""}},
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
    request.url = "http://127.0.0.1:9/";
    Outcome outcome = perform(request);
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.error.empty());
}

TEST(Http, AnAnswerAboveItsCapFailsWhetherKeptOrWrittenToASink) {
    Server server;
    for (bool to_sink : {false, true}) {
        SCOPED_TRACE(to_sink ? "sink" : "kept");
        for (std::size_t size : {999u, 1000u, 1001u, 100000u}) {
            SCOPED_TRACE(size);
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
            EXPECT_EQ(outcome.response->body.size(), to_sink ? 0 : size);
            EXPECT_EQ(static_cast<std::size_t>(std::ftell(file.get())), to_sink ? size : 0);
        }
    }
}

}  // namespace
}  // namespace corvane::http
