/*
 * Turns the JSON answer of an update server into a Release, or into no value when there is nothing
 * newer. The version is settled first, and only a newer one leads on to the platform's entry with
 * its URL and signature. The signature is passed on as text and is not checked here.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace corvane::update {
namespace {

using nlohmann::json;

// A member of another type counts as missing, so "version": 2 ends in the same error as no version
// at all.
std::optional<std::string> string_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Error not_set(const char* field) {
    return Error{std::string("the `") + field + "` field was not set on the updater response"};
}

}  // namespace

std::string platform_key(std::string_view target, std::string_view arch) {
    return std::string(target) + "-" + std::string(arch);
}

Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& current, std::string_view platform) {
    json manifest = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (manifest.is_discarded() || !manifest.is_object()) return Error{"the updater response is not a JSON object"};

    Release release;
    auto version = string_member(manifest, "version");
    if (!version) return not_set("version");
    auto parsed = parse_semver(*version);
    if (!parsed) return Error{"the `version` field of the updater response is not a semantic version"};
    // Comes before the platform lookup: with 1.2.0 running, a manifest for 1.2.0 gives no value
    // even if it lacks this platform.
    if (compare(*parsed, current) <= 0) return std::optional<Release>();
    release.version = *version;
    release.notes = string_member(manifest, "notes").value_or("");
    release.pub_date = string_member(manifest, "pub_date").value_or("");

    const json* entry = &manifest;
    // Once "platforms" is present it must hold this platform; a "url" at the top is then no
    // fallback.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        auto found = platforms->is_object() ? platforms->find(platform) : platforms->end();
        if (!platforms->is_object() || found == platforms->end() || !found->is_object())
            return Error{"the platform `" + std::string(platform) + "` was not found on the updater response"};
        entry = &*found;
    }
    auto url = string_member(*entry, "url");
    if (!url) return not_set("url");
    auto signature = string_member(*entry, "signature");
    if (!signature) return not_set("signature");
    release.url = *url;
    release.signature = *signature;
    return std::optional<Release>(std::move(release));
}

}  // namespace corvane::update
