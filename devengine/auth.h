#pragma once
// Who is asking: the bearer of the engine token, or a browser with a signed-in session.
#include <string>

#include <httplib.h>

#include "engine_home.h"
#include "sessions.h"

namespace corvane::devengine {

inline constexpr const char* SESSION_COOKIE = "corvane_session";

enum class Bearer { none, valid, invalid };

// Compares "Bearer <token>" with the token file in constant time; an engine without a token
// accepts no bearer at all.
Bearer check_bearer(const httplib::Request& request, const EngineHome& home);
std::string session_cookie(const httplib::Request& request);
bool signed_in(const httplib::Request& request, Sessions& sessions);
// The cookie that a redeemed code sets: readable by no script and sent to this site only.
std::string session_cookie_header(const std::string& session_id);
// Where a sign-in may send the browser: a local path beginning with one "/", else "/".
std::string safe_next(const std::string& next);

}  // namespace corvane::devengine
