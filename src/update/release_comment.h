#pragma once
// The trusted comment that scripts/release signs with every archive: "Corvane VERSION PLATFORM",
// for example "Corvane 1.4.0 linux-x86_64". It binds the signature to one release, so a manifest
// cannot offer an archive under another version or for another platform.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

struct SignedRelease {
    std::string version;   // a semantic version, as the release was built
    std::string platform;  // "<target>-<arch>", as in the manifest's platform keys
};

// The text that signs a release of `version` for `platform`.
std::string release_comment(std::string_view version, std::string_view platform);

// Reads a trusted comment of that form; nothing when it has another form. Read it only from a
// signature whose trusted comment has been verified.
std::optional<SignedRelease> read_release_comment(std::string_view comment);

}  // namespace corvane::update
