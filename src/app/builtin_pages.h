#pragma once
// The built-in pages (index.html, app.js, style.css, and the page's texts in each language,
// i18n/LANGUAGE.js), served from the app's own origin.
#include <optional>
#include <string>
#include <string_view>

#include "base/app_names.h"
#include "shell/shell.h"

namespace corvane {

inline const std::string SETUP_PAGE_URL = std::string(BUILTIN_ORIGIN) + "/index.html";
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'";

// A built-in page by its path, decompressed; nothing for an unknown path.
std::optional<BuiltinAsset> builtin_page(std::string_view path);

}  // namespace corvane
