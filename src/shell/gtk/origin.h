#pragma once
// The origin of an address: scheme://host[:port], the port only when it is not the scheme's
// default. "null" for addresses without a host (about:blank, data:, unparsable text).
#include <string>
#include <string_view>
#include <vector>

namespace corvane::gtk {

// Where the app's own pages are served.
inline constexpr const char* BUILTIN_SCHEME = "corvane";
inline constexpr const char* BUILTIN_HOST_ORIGIN = "corvane://localhost";

std::string origin_of(std::string_view uri);

bool origin_listed(std::string_view origin, const std::vector<std::string>& origins);

}  // namespace corvane::gtk
