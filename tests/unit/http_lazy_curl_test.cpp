// libcurl stays out of the process until a request needs it: the engine's API on loopback does
// not. A program of its own, so that no other test has loaded it first.
#include <gtest/gtest.h>
#include <httplib.h>
#include <link.h>

#include <string_view>
#include <thread>

#include "base/http.h"

namespace corvane::http {
namespace {

bool curl_loaded() {
    auto names_curl = [](dl_phdr_info* info, std::size_t, void*) -> int {
        std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        return path.find("/libcurl") != std::string_view::npos || path.rfind("libcurl", 0) == 0 ? 1 : 0;
    };
    return dl_iterate_phdr(names_curl, nullptr) != 0;
}

TEST(Http, LibcurlIsLoadedByTheFirstRequestThatIsNotToLoopback) {
    ASSERT_FALSE(curl_loaded()) << "the program does not link libcurl";
    httplib::Server server;
    server.set_keep_alive_max_count(1);  // no kept connection to wait for at the end
    server.Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Request loopback;
    loopback.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
    Outcome answered = perform(loopback);
    ASSERT_TRUE(answered.response) << answered.error;
    EXPECT_EQ(answered.response->body, "{}");
    EXPECT_FALSE(curl_loaded());

    // https is libcurl's: the request fails (the server speaks plain HTTP) after loading it.
    Request secure;
    secure.url = "https://127.0.0.1:" + std::to_string(port) + "/api/health";
    secure.limit = std::chrono::seconds(3);
    Outcome failed = perform(secure);
    EXPECT_FALSE(failed.response);
    EXPECT_TRUE(curl_loaded());

    server.stop();
    thread.join();
}

}  // namespace
}  // namespace corvane::http
