#pragma once
// The app's own updater: asks update endpoints for a manifest, downloads the archive that a newer
// version names, verifies its minisign signature and installs it in place of the running bundle.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/user_install.h"
#include "base/result.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace corvane::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct UpdaterOptions {
    std::string current_version;
    std::string target;  // "linux", "darwin"
    std::string arch;    // "x86_64", "aarch64"
    std::string pubkey;  // Base64 of a minisign public key file
    // Asked in order. {{target}}, {{arch}} and {{current_version}} are filled in; an entry that
    // is not an http or https URL is left out.
    std::vector<std::string> endpoints;
    Headers headers;  // sent with every request to an endpoint, and with a download from its origin
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // each request, whole
    std::size_t max_manifest = 1024 * 1024;
    std::size_t max_download = std::size_t{1} << 30;
    // The per-user install: an update of its bundle renews its launcher and icons.
    std::optional<UserInstall> user_install;
};

struct Update {
    std::string version;          // the new one
    std::string current_version;  // the running one
    Release release;
    std::string endpoint;  // the address that offered it
};

class Updater {
public:
    // An error when the current version or the public key cannot be read.
    static Result<Updater> make(UpdaterOptions options);

    // Asks the endpoints in order until one answers: an update, no value (no newer version, or
    // status 204), or the last endpoint's error when none answered.
    Result<std::optional<Update>> check() const;

    // Checks, before anything is downloaded, that the update's signature is made with the
    // configured key and names the version the manifest offers and this platform. A manifest
    // cannot so pass an older archive off as new (a rollback), or a release off as a newer one
    // that every check would install again.
    Result<void> confirm(const Update& update) const;

    // Confirms the update, downloads the archive beside `bundle`, verifies it and installs it at
    // `bundle`, under the install folder's lock. An update that does not fit on the disk fails
    // with no_space_text, and leaves nothing behind.
    Result<void> download_and_install(const Update& update, const std::filesystem::path& bundle) const;

private:
    Updater(UpdaterOptions options, SemVer current, minisign::PublicKey key)
        : options_(std::move(options)), current_(std::move(current)), key_(key) {}

    Result<std::optional<Update>> ask(const std::string& endpoint) const;
    Result<minisign::Signature> confirmed_signature(const Update& update) const;
    Result<void> download(const Update& update, std::FILE* sink, const std::filesystem::path& folder) const;

    UpdaterOptions options_;
    SemVer current_;
    minisign::PublicKey key_;
};

}  // namespace corvane::update
