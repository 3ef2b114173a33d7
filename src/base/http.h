#pragma once
// A blocking HTTP client. Every request has a limit for the whole request and a cap
// on the body it keeps, so a slow, endless or huge answer cannot hold a caller for long.
// A request to a loopback address goes out only when the program that took the connection is
// this user's (base/socket_owner.h): on a computer with several users, another user's program
// may be listening on the port. Otherwise not a byte is sent and the outcome says why.
// Requests to this computer's own servers keep their connection between requests
// (base/loopback_http.h); the rest go through libcurl, loaded by the first of them (base/curl_http.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as is; set Content-Type in headers
    std::chrono::milliseconds limit{5000};
    std::size_t max_body = 4 * 1024 * 1024;  // a longer answer fails with "answer too large"
    bool follow_redirects = false;
    // When set, the body is written here instead of kept in Response::body (downloads).
    std::FILE* sink = nullptr;
};

struct Response {
    long status = 0;
    std::string body;
};

struct Outcome {
    std::optional<Response> response;     // present when an answer arrived in full
    std::string error;                    // the client's error text otherwise
    bool other_users_program = false;     // the loopback peer was another user's: nothing was sent
    std::optional<std::uint64_t> length;  // the body's length as the answer announced it, also when it failed
};

Outcome perform(const Request& request);

}  // namespace corvane::http
