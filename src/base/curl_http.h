#pragma once
// Requests through libcurl: every scheme and host the app reaches, with proxies, TLS and
// redirects. libcurl is loaded on the first such request (base/curl_library.h).
#include "base/http.h"

namespace corvane::http {

Outcome perform_with_curl(const Request& request);

}  // namespace corvane::http
