/*
 * Works out who sent a request, by engine token or session cookie, and prepares the cookie and
 * redirect target for a sign-in. check_bearer reads the Authorization header, while signed_in
 * takes the id found by session_cookie and asks Sessions about it. Nothing is stored here between
 * calls.
 */
#include "auth.h"

#include "secrets.h"

namespace corvane::devengine {

Bearer check_bearer(const httplib::Request& request, const EngineHome& home) {
    if (!request.has_header("Authorization")) return Bearer::none;
    std::string token = home.token();
    std::string sent = request.get_header_value("Authorization");
    // Without this test, a header holding just the "Bearer " prefix would equal the expected text
    // of an engine that has no token.
    if (token.empty()) return Bearer::invalid;
    return equal_in_constant_time(sent, "Bearer " + token) ? Bearer::valid : Bearer::invalid;
}

std::string session_cookie(const httplib::Request& request) {
    std::string cookies = request.get_header_value("Cookie");
    std::string wanted = std::string(SESSION_COOKIE) + "=";
    std::size_t start = 0;
    while (start < cookies.size()) {
        auto end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        auto pair = cookies.substr(start, end - start);
        auto first = pair.find_first_not_of(' ');
        // The name must begin the pair, after any spaces, so "xcorvane_session=1" is not taken for
        // the session cookie. With no match the function returns an empty string.
        if (first != std::string::npos && pair.compare(first, wanted.size(), wanted) == 0) {
            return pair.substr(first + wanted.size());
        }
        start = end + 1;
    }
    return {};
}

bool signed_in(const httplib::Request& request, Sessions& sessions) {
    return sessions.is_session(session_cookie(request));
}

std::string session_cookie_header(const std::string& session_id) {
    return std::string(SESSION_COOKIE) + "=" + session_id + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string safe_next(const std::string& next) {
    if (next.empty() || next[0] != '/' || next.rfind("//", 0) == 0) return "/";
    for (unsigned char c : next) {
        // Only visible ASCII: no header injection, no backslash that a browser reads as "/".
        if (c <= 0x20 || c >= 0x7f || c == '\\') return "/";
    }
    return next;
}

}  // namespace corvane::devengine
