#pragma once
// The built-in pages (index.html, app.js, style.css), served from the app's own origin.
#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace corvane {

inline constexpr const char* BUILTIN_SCHEME = "corvane";
inline constexpr const char* BUILTIN_ORIGIN = "corvane://localhost";
inline constexpr const char* SETUP_PAGE_URL = "corvane://localhost/index.html";
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'";

// A built-in page by its path, decompressed; nothing for an unknown path.
std::optional<BuiltinAsset> builtin_page(std::string_view path);

}  // namespace corvane
