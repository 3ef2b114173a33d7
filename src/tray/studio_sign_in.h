#pragma once
// Signing the window in to the studio: a one-time code from the engine, then the sign-in address.
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/result.h"

namespace corvane::tray {

// The studio path with every character dropped that is not an ASCII letter or digit or one of
// "/-_?=&"; "/" when nothing is left. Nothing is percent-encoded.
std::string studio_next(std::string_view path);

// Reads the engine's answer to a sign-in request: the code, or the error text.
Result<std::string> sign_in_code(long status, const std::string& body);

// Asks the engine at `base` for a sign-in code and answers the signed-in studio address for
// `path`, or the error text. Blocks for up to 5 seconds.
Result<std::string> studio_url(const Env& env, std::string_view base, std::string_view path);

}  // namespace corvane::tray
