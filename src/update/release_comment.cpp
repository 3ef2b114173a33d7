#include "update/release_comment.h"

#include <algorithm>

#include "update/semver.h"

namespace corvane::update {
namespace {

constexpr std::string_view PRODUCT = "Corvane";

bool is_platform(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
    return std::string(PRODUCT) + " " + std::string(version) + " " + std::string(platform);
}

std::optional<SignedRelease> read_release_comment(std::string_view comment) {
    // Three words, each followed by exactly one blank but the last.
    std::size_t first = comment.find(' ');
    std::size_t second = first == std::string_view::npos ? first : comment.find(' ', first + 1);
    if (second == std::string_view::npos || comment.find(' ', second + 1) != std::string_view::npos)
        return std::nullopt;
    std::string_view product = comment.substr(0, first);
    std::string_view version = comment.substr(first + 1, second - first - 1);
    std::string_view platform = comment.substr(second + 1);
    // The leading "v" that version parsing allows elsewhere is not how releases are named.
    if (product != PRODUCT || !parse_semver(version) || version.front() == 'v' || !is_platform(platform))
        return std::nullopt;
    return SignedRelease{std::string(version), std::string(platform)};
}

}  // namespace corvane::update
