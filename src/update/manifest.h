#pragma once
// The update manifest that the update hosts and the engine serve:
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64":   {"url": "https://.../Corvane.app.tar.gz", "signature": "<Base64>"},
//                  "darwin-aarch64": {"url": "...", "signature": "..."}}}
//
// "signature" is the Base64 text of the archive's minisign signature file. An answer without
// "platforms" is read as the entry of this platform itself ("url" and "signature" at the top).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/semver.h"

namespace corvane::update {

struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

// The platform key of a manifest entry: "<target>-<arch>", "linux-x86_64", "darwin-aarch64".
std::string platform_key(std::string_view target, std::string_view arch);

// The release that a manifest offers this platform, or no value when its version is not newer
// than `current`. Errors name what is missing or malformed.
Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& current, std::string_view platform);

}  // namespace corvane::update
