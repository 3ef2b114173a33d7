#pragma once
// The little URL handling the updater needs, on libcurl's URL parser.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// "scheme://host:port" of an http or https URL, lower-case, with the default port filled in.
// Nothing when the text is not an http or https URL.
std::optional<std::string> origin_of(std::string_view url);

// Percent-encodes everything but the unreserved characters, for use in a query.
std::string percent_encode(std::string_view text);

}  // namespace corvane::update
