#pragma once
// Update signing for tests: minisign keys and signatures made with libsodium, and app bundle
// archives made with tar.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "update/self_updater.h"

namespace corvane::testing {

std::string to_base64(std::string_view bytes);

class SigningKey {
public:
    SigningKey();  // a fresh key pair with a random key id

    // The text of a minisign public key file, and the Base64 of it that the app is configured with.
    std::string public_key_file() const;
    std::string pubkey_setting() const { return to_base64(public_key_file()); }

    // The text of a minisign signature file for `data`: prehashed ("ED") or legacy ("Ed").
    std::string sign(std::string_view data, bool prehashed = true,
                     const std::string& trusted_comment = "timestamp:1700000000\tfile:Corvane.app.tar.gz") const;

    // A signature as scripts/release makes it: prehashed, the trusted comment naming the release.
    std::string sign_release(std::string_view data, const std::string& version,
                             const std::string& platform = "linux-x86_64") const;

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// An updater at version 1.0.0 on linux-x86_64 that trusts `key` and asks `endpoint`.
update::UpdaterOptions updater_options(const SigningKey& key, const std::string& endpoint);

// A .tar.gz of one folder `top` holding `files` (relative path to content; every file is
// made executable). Built in `work`; answers the archive's bytes.
std::string make_archive(const std::filesystem::path& work, const std::string& top,
                         const std::map<std::string, std::string>& files);

// A bundle "Corvane.app" whose program prints `marker`, as an archive.
std::string make_bundle_archive(const std::filesystem::path& work, const std::string& marker);

// Makes <dir>/Corvane.app with a program holding `marker`; answers the program's path.
std::filesystem::path make_installed_bundle(const std::filesystem::path& dir, const std::string& marker);

// The content of a file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace corvane::testing
