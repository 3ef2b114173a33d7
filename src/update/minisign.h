#pragma once
// Minisign public keys and signatures, checked with libsodium (Ed25519, BLAKE2b-512).
//
// Public key file:  "untrusted comment: ..." line, then Base64 of "Ed" + key id (8) + key (32).
// Signature file:   "untrusted comment: ..." line, Base64 of algorithm + key id (8) + signature (64),
//                   "trusted comment: ..." line, Base64 of the global signature (64).
// The algorithm is "ED" (the file's BLAKE2b-512 hash is signed) or "Ed" (the file itself, legacy).
// The global signature covers the signature followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvane::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a public key file.
Result<PublicKey> parse_public_key(std::string_view file_text);
// Reads the text of a signature file.
Result<Signature> parse_signature(std::string_view file_text);

// Decodes standard Base64, ignoring line breaks and blanks.
Result<std::string> decode_base64(std::string_view text);

// Checks that the trusted comment is the key holder's: the global signature over the signature
// and the comment verifies with `key`. Only then may the comment's content be relied on.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks the signature of `data`, then the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same for a file, read in pieces when the signature is prehashed.
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& key_id);

}  // namespace corvane::update::minisign
