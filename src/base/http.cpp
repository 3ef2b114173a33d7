#include "base/http.h"

#include <algorithm>
#include <cctype>

#include "base/curl_http.h"
#include "base/loopback_http.h"
#include "base/origin.h"

namespace corvane::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_REDIRECTS = 5;

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The request a redirect leads to, as browsers and libcurl make it: a 303, and a 301 or 302 of a
// POST, become a GET without the body; the credentials stay with the origin they were given for.
Request redirected(const Request& from, long status, const std::string& to) {
    Request next = from;
    next.url = to;
    if (status == 303 || ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body.reset();
    }
    if (origin_of(to) != origin_of(from.url)) {
        std::erase_if(next.headers, [](const auto& header) {
            return same_name(header.first, "Authorization") || same_name(header.first, "Cookie");
        });
    }
    return next;
}

}  // namespace

Outcome perform(const Request& request) {
    if (!served_on_loopback(request.url)) return perform_with_curl(request);
    auto deadline = Clock::now() + request.limit;
    Request hop = request;
    for (int redirects = 0;; ++redirects) {
        auto answer = perform_on_loopback(hop, deadline);
        if (answer.redirect.empty()) return answer.outcome;
        if (redirects == MAX_REDIRECTS)
            return {std::nullopt, "more than " + std::to_string(MAX_REDIRECTS) + " redirects", false, std::nullopt};
        hop = redirected(hop, answer.outcome.response->status, answer.redirect);
        if (served_on_loopback(hop.url)) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        hop.limit = std::max(left, std::chrono::milliseconds(1));
        return perform_with_curl(hop);
    }
}

}  // namespace corvane::http
