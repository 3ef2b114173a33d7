/*
 * Checks version parsing and ordering first, then the reading of an update manifest that builds on
 * them. The manifest tests go through one helper, which fixes the platform and, unless told
 * otherwise, the running version 1.0.0. A result has two layers: an error when the manifest cannot
 * be used, and inside a success an optional release that is empty when nothing newer is offered.
 * The tests share no mutable state, so their order does not matter.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/semver.h"

namespace corvane::update {
namespace {

// A text that does not parse fails the test but still yields a default SemVer, so the caller goes
// on and its own expectation may fail as well.
SemVer version(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersByPrecedence) {
    // Each is lower than the next: the ordering example of the semantic versioning rules, and more.
    const char* ascending[] = {"0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                               "2.0.0-0",    "2.0.0",        "10.0.0",        "18446744073709551615.0.0"};
    // Compares each neighbouring pair both ways round, so a compare that ignores the order of its
    // arguments is caught. The bound i + 1 stops at the last pair, 15 for these 16 texts.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_LT(compare(version(ascending[i]), version(ascending[i + 1])), 0);
        EXPECT_GT(compare(version(ascending[i + 1]), version(ascending[i])), 0);
    }
    // Build metadata after the plus sign and one leading v have no weight in the ordering.
    EXPECT_EQ(compare(version("1.2.3+build.5"), version("1.2.3")), 0);
    EXPECT_EQ(compare(version("v1.2.3"), version("1.2.3")), 0);
    EXPECT_EQ(compare(version("1.2.3-rc.1+x"), version("1.2.3-rc.1")), 0);
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
    // The large number is 2^64, one more than the highest major version the ordering test accepts,
    // so overflow must be refused and not wrapped to 0.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b",
          " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3", "1.2.3-ä", "18446744073709551616.0.0", "vv1.2.3"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semver(text));
    }
}

constexpr const char* PLATFORM = "linux-x86_64";

Result<std::optional<Release>> read(const std::string& body, const char* current = "1.0.0") {
    return read_manifest(body, version(current), PLATFORM);
}

TEST(Manifest, ReadsThisPlatformsEntryOfANewerVersion) {
    auto release = read(R"({"version":"1.1.0","notes":"Faster.","pub_date":"2025-05-01T12:00:00Z",
        "platforms":{"darwin-aarch64":{"url":"http://mac","signature":"MAC"},
                     "linux-x86_64":{"url":"http://linux","signature":"TElOVVg="}}})");
    ASSERT_TRUE(release) << release.error();
    // The outer check means the manifest could be read; this one means it offers an update.
    ASSERT_TRUE(release.value());
    EXPECT_EQ(release.value()->version, "1.1.0");
    EXPECT_EQ(release.value()->notes, "Faster.");
    EXPECT_EQ(release.value()->pub_date, "2025-05-01T12:00:00Z");
    EXPECT_EQ(release.value()->url, "http://linux");
    EXPECT_EQ(release.value()->signature, "TElOVVg=");

    // Without a platforms object, url and signature are taken from the top level. 1.0.1-rc.1
    // counts as newer than 1.0.0 although it is a pre-release.
    auto flat = read(R"({"version":"1.0.1-rc.1","url":"http://flat","signature":"U0lH"})");
    ASSERT_TRUE(flat && flat.value());
    EXPECT_EQ(flat.value()->url, "http://flat");
}

TEST(Manifest, OnlyANewerVersionIsAnUpdate) {
    for (const char* offered : {"1.0.0", "0.9.9", "1.0.0-rc.9", "1.0.0+other"}) {
        SCOPED_TRACE(offered);
        // The platforms object has no entry for this platform, yet no error is expected: the
        // version is compared first, and the entry matters only for a newer one.
        auto release = read(std::string(R"({"version":")") + offered + R"(","platforms":{}})");
        ASSERT_TRUE(release) << release.error();
        EXPECT_FALSE(release.value());
    }
    auto pre = read(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "1.0.0-beta");
    ASSERT_TRUE(pre);
    EXPECT_TRUE(pre.value()) << "a release is newer than its pre-release";
}

TEST(Manifest, NamesWhatIsMissing) {
    // A field of the wrong type counts as not set, as with the url 7 or the version 2, while a
    // version that is text but not a semantic version gets its own message. The versions that
    // parse are 2.0.0, above the current 1.0.0, so reading goes on to the platform entry.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":7,"signature":"s"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"2.0.0","url":"u"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"2.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         "the platform `linux-x86_64` was not found on the updater response"},
        {R"({"version":"2.0.0","platforms":["linux-x86_64"]})",
         "the platform `linux-x86_64` was not found on the updater response"},
        {R"({"notes":"no version"})", "the `version` field was not set on the updater response"},
        {R"({"version":2})", "the `version` field was not set on the updater response"},
        {R"({"version":"two"})", "the `version` field of the updater response is not a semantic version"},
        {R"(["version"])", "the updater response is not a JSON object"},
        {"<html>", "the updater response is not a JSON object"},
        {"", "the updater response is not a JSON object"},
    };
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        auto release = read(body);
        ASSERT_FALSE(release);
        EXPECT_EQ(release.error(), error);
    }
}

}  // namespace
}  // namespace corvane::update
