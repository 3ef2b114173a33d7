#pragma once
// The little URL handling the updater needs.
#include <string>
#include <string_view>

namespace corvane::update {

// Percent-encodes everything but the unreserved characters, for use in a query.
std::string percent_encode(std::string_view text);

}  // namespace corvane::update
