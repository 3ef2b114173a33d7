// Update manifests as the update hosts and the engine serve them. The first input line is the
// running version (a default when it does not parse), the rest the manifest's body. Whatever
// comes in, a release is offered only when it is newer and carries a link and a signature for
// this platform, and the answer does not depend on anything but the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "update/manifest.h"
#include "update/semver.h"

using namespace corvane::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t end = input.find('\n');
    auto current = parse_semver(input.substr(0, end));
    if (!current) current = parse_semver("0.4.60");
    std::string_view body = end == std::string_view::npos ? input : input.substr(end + 1);
    const std::string platform = platform_key("linux", "x86_64");

    auto answer = read_manifest(body, *current, platform);
    auto again = read_manifest(body, *current, platform);
    FUZZ_CHECK(answer.ok() == again.ok());
    if (!answer) {
        FUZZ_CHECK(!answer.error().empty());
        FUZZ_CHECK(answer.error() == again.error());
        return 0;
    }

    auto manifest = nlohmann::json::parse(body, nullptr, false);
    FUZZ_CHECK(manifest.is_object() && manifest.contains("version") && manifest["version"].is_string());
    auto offered = parse_semver(manifest["version"].get<std::string>());
    FUZZ_CHECK(offered);
    const auto& release = answer.value();
    FUZZ_CHECK(release.has_value() == (compare(*offered, *current) > 0));
    if (!release) return 0;

    FUZZ_CHECK(release->version == manifest["version"]);
    const auto& entry = manifest.contains("platforms") ? manifest["platforms"][platform] : manifest;
    FUZZ_CHECK(entry.is_object() && entry.value("url", nlohmann::json()) == release->url &&
               entry.value("signature", nlohmann::json()) == release->signature);
    return 0;
}
