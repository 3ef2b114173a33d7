#pragma once
// Semantic versions ("1.4.0", "2.0.0-beta.2+build.7"), compared by their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
    // Build metadata is read but plays no part in precedence, so it is not kept.
};

// Parses a semantic version; a leading "v" is allowed. Nothing when the text is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare(const SemVer& a, const SemVer& b);

}  // namespace corvane::update
