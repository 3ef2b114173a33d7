#pragma once
// Requests to this computer's own HTTP servers (http:// to 127.0.0.0/8 or "localhost"): the
// engine's API, polled every few seconds, and its sign-in. A connection is kept open between
// requests, and whose program took it is checked once, after connecting and before its first
// byte; a connection the server closed, or a new server on the port, means a new connection and
// a new check. No TLS library is needed, so the app's start maps none.
#include <chrono>
#include <string>
#include <string_view>

#include "base/http.h"

namespace corvane::http {

// Whether perform_on_loopback takes this address.
bool served_on_loopback(std::string_view url);

struct LoopbackAnswer {
    Outcome outcome;
    // Where to go next: set only when the request follows redirects and the answer is one, as an
    // absolute address. The outcome then holds the redirect itself.
    std::string redirect;
};

// One request, ended by `deadline` whatever the server does.
LoopbackAnswer perform_on_loopback(const Request& request, std::chrono::steady_clock::time_point deadline);

}  // namespace corvane::http
