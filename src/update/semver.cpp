/*
 * Parsing peels a version from the outside in: build metadata is cut off at the first '+', then
 * the pre-release at the first '-', and what is left must be exactly three numbers. comparing goes
 * the other way, from the major number down to the pre-release identifiers, and stops at the first
 * difference. It relies on what parsing has checked, above all that numeric identifiers have no
 * leading zeros. Nothing is shared between calls.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace corvane::update {
namespace {

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// That is how the callers' checks come to reject "1.0.0-" or a doubled dot. The parts are views
// into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past 64 bits comes back as an error here, not as a wrapped number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // "9" ranks below "10" because it is shorter; as text it would rank above. With equal
        // lengths, text order is numeric order.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;  // numbers rank below words
    return a.compare(b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);

    // This cut must come before the search for '-', since build metadata may hold one: "1.0.0+a-b"
    // is a release.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }

    SemVer version;
    // Only the first '-' separates; in "1.0.0-rc-1" the identifier is "rc-1".
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Numeric identifiers have no leading zero but may be longer than 64 bits: they are
            // compared by length first.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }

    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release ranks below the release it leads to.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i])) return order < 0 ? -1 : 1;
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    // With all shared identifiers equal, the longer list ranks higher: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace corvane::update
