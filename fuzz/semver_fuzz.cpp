// Semantic versions: the parser against the grammar of semantic versions as a regular expression
// (with the three core numbers limited to 64 bits), and the order as a total order that ignores
// build metadata. The input holds up to three versions, one a line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "update/semver.h"

namespace {

using corvane::update::compare;
using corvane::update::parse_semver;
using corvane::update::SemVer;

constexpr std::size_t REGEX_LIMIT = 128;  // std::regex recurses per character

// Compares the digits as text, which equals comparing the numbers only when neither has leading
// zeros; the grammar has ruled those out before this is called. Up to 19 digits fit without a
// comparison. With 20, 18446744073709551616 is refused because its last digit is above the
// limit's.
bool fits_64_bits(const std::string& digits) {
    const std::string max = "18446744073709551615";
    return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
}

bool grammar_accepts(std::string_view text) {
    // Static, so the expression is compiled once and reused for each later input.
    static const std::regex grammar(
        R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
        R"((-(0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*)(\.(0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*)?)"
        R"((\+[0-9a-zA-Z-]+(\.[0-9a-zA-Z-]+)*)?$)");
    // Drops a single v: v1.2.3 goes on as 1.2.3, while vv1.2.3 keeps one and fails the match.
    if (text.starts_with('v')) text.remove_prefix(1);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, grammar)) return false;
    return fits_64_bits(match[1]) && fits_64_bits(match[2]) && fits_64_bits(match[3]);
}

std::string render(const SemVer& version) {
    std::string text =
        std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    // The first identifier follows a hyphen and later ones a dot, so {"rc", "1"} gives -rc.1.
    // Build metadata is left out, and same() doesn't look at it either.
    for (std::size_t i = 0; i < version.pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + version.pre_release[i];
    return text;
}

bool same(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
}

// Yields between one and `most` parts. The last part takes the whole remainder, newlines included:
// with a limit of 3, "a\nb\nc\nd" gives "a", "b" and "c\nd". Empty input gives one empty part.
std::vector<std::string_view> split_lines(std::string_view input, std::size_t most) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < most) {
        std::size_t end = input.find('\n');
        if (end == std::string_view::npos) break;
        parts.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    parts.push_back(input);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (auto text : split_lines(input, 3)) {
        auto version = parse_semver(text);
        // Longer text skips only the comparison with the grammar; the checks below still run on
        // it.
        if (text.size() <= REGEX_LIMIT) FUZZ_CHECK(version.has_value() == grammar_accepts(text));
        if (!version) continue;

        FUZZ_CHECK(compare(*version, *version) == 0);
        auto again = parse_semver(render(*version));
        FUZZ_CHECK(again && same(*again, *version));
        // The grammar allows a single plus sign, so the suffix can only be added to text that has
        // none.
        if (text.find('+') == std::string_view::npos) {
            auto with_build = parse_semver(std::string(text) + "+build.7");
            FUZZ_CHECK(with_build && same(*with_build, *version));
        }
        // A pre-release sorts before its release: 1.0.0-rc.1 is below 1.0.0.
        if (!version->pre_release.empty()) {
            SemVer release = *version;
            release.pre_release.clear();
            FUZZ_CHECK(compare(*version, release) < 0);
        }
        // The move empties the parsed version, so this has to stay after the checks that read it.
        versions.push_back(std::move(*version));
    }

    for (const auto& a : versions) {
        for (const auto& b : versions) {
            int order = compare(a, b);
            FUZZ_CHECK(order >= -1 && order <= 1);
            FUZZ_CHECK(order == -compare(b, a));
            // Ties the order to equality: zero for versions with the same fields, and for no
            // others.
            FUZZ_CHECK((order == 0) == same(a, b));
            // Transitivity: if a is not above b and b is not above c, then a is not above c. Three
            // versions make at most 27 combinations.
            for (const auto& c : versions)
                if (order <= 0 && compare(b, c) <= 0) FUZZ_CHECK(compare(a, c) <= 0);
        }
    }
    return 0;
}
