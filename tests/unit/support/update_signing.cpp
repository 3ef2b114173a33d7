/*
 * Makes the keys, signatures and archives that update tests feed to the updater. A SigningKey
 * writes its public key and signatures as minisign text, with one key id in both so they can be
 * matched. The archive functions lay out files on disk, pack them with tar and return the bytes,
 * which a test can then sign.
 */
#include "support/update_signing.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "update/release_comment.h"

namespace corvane::testing {
namespace fs = std::filesystem;
namespace {

void write_file(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    // The mode is 0744: the owner can run the file, others can read it.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

std::string to_base64(std::string_view bytes) {
    // The length macro counts the terminating NUL: 3 bytes give 5, cut to 4 characters below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

SigningKey::SigningKey() {
    // sodium_init returns 1 when it was already initialised, so only a negative result is a
    // failure and several keys can be made in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SigningKey::public_key_file() const {
    // Two letters, 8 bytes of key id and 32 of key make 42 bytes, or 56 Base64 characters.
    std::string key = "Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key_.data(), 32);
    return "untrusted comment: minisign public key\n" + to_base64(key) + "\n";
}

// Makes two signatures: one over the data or its hash, and a second that binds the trusted comment
// to the first.
std::string SigningKey::sign(std::string_view data, bool prehashed, const std::string& trusted_comment) const {
    std::string message(data);
    if (prehashed) {
        // In prehashed mode the 64-byte BLAKE2b hash is signed in place of the data itself.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        message = bytes_of(hash.data(), hash.size());
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    // The second signature covers the raw 64 bytes of the first followed by the comment. The
    // comment written to the file must be exactly this text, or verification fails.
    std::string global_message = bytes_of(signature.data(), 64) + trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());

    // The two letters tell a verifier whether to hash the data first. With key id and signature
    // the line is 2 + 8 + 64 = 74 bytes, or 100 Base64 characters.
    std::string line = (prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + bytes_of(signature.data(), 64);
    return "untrusted comment: signature from a test key\n" + to_base64(line) +
           "\ntrusted comment: " + trusted_comment + "\n" + to_base64(bytes_of(global.data(), 64)) + "\n";
}

std::string SigningKey::sign_release(std::string_view data, const std::string& version,
                                     const std::string& platform) const {
    // The comment comes from update::release_comment, so its wording is not repeated here.
    return sign(data, /*prehashed=*/true, update::release_comment(version, platform));
}

std::string make_archive(const fs::path& work, const std::string& top,
                         const std::map<std::string, std::string>& files) {
    fs::path source = work / "archive-source";
    // Clears leftovers of an interrupted run, which would otherwise be packed too.
    fs::remove_all(source);
    fs::create_directories(source / top);
    for (const auto& [relative, content] : files) write_file(source / top / relative, content);
    fs::path archive = work / "archive.tar.gz";
    // -C makes the entry names start at `top` rather than at the full path. The paths stand in
    // single quotes, so they must not contain one.
    std::string command = "tar -czf '" + archive.string() + "' -C '" + source.string() + "' '" + top + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed");
    fs::remove_all(source);
    std::string bytes = read_file(archive);
    fs::remove(archive);
    return bytes;
}

// The marker is in both the program and the setup script, so a test can tell which bundle either
// file came from. It goes into a shell line unquoted, so use a plain word.
std::string make_bundle_archive(const fs::path& work, const std::string& marker) {
    return make_archive(work, "Corvane.app",
                        {{"Contents/MacOS/corvane", "#!/bin/sh\necho " + marker + "\n"},
                         {"Contents/Resources/resources/node-setup.sh", "# " + marker + "\n"}});
}

// Uses the same program path and text as make_bundle_archive, but writes no setup script.
fs::path make_installed_bundle(const fs::path& dir, const std::string& marker) {
    fs::path program = dir / "Corvane.app" / "Contents" / "MacOS" / "corvane";
    write_file(program, "#!/bin/sh\necho " + marker + "\n");
    return program;
}

std::string read_file(const fs::path& file) {
    // A file that cannot be opened yields no characters, hence the empty string. An empty file
    // looks the same to the caller.
    std::ifstream input(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

update::UpdaterOptions updater_options(const SigningKey& key, const std::string& endpoint) {
    update::UpdaterOptions options;
    options.current_version = "1.0.0";
    // Target and arch match the default platform of sign_release, "linux-x86_64".
    options.target = "linux";
    options.arch = "x86_64";
    options.pubkey = key.pubkey_setting();
    options.endpoints = {endpoint};
    return options;
}

}  // namespace corvane::testing
