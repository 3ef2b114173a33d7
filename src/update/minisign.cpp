/*
 * Reads minisign keys and signatures and checks data against them. Parsing goes from text to lines
 * to Base64 to fixed byte offsets, and yields a value only when the sizes and prefixes fit. Both
 * verify and verify_file run check_ready first, settle which bytes were signed (the data or its
 * hash) and end in verify_signed_bytes, which also checks the global signature. Success therefore
 * covers the data and the trusted comment alike.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace corvane::update::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The static runs sodium_init on the first call and keeps its result for later ones. A return of 1
// means the library was already initialized, so only a negative value is a failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Non-empty lines, each without its line end.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        // The last line may lack a line feed. Without this stop, end + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Does no bounds check. Callers test the decoded size first, so that offset + N stays within
// `bytes`, as 10 + 64 = 74 does for a signature.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::string& bytes, std::size_t offset) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset, N, target.begin());
}

// Rebuilds the signed message: the 64 signature bytes followed directly by the comment, so a
// comment of 26 characters makes 90 bytes.
Result<void> verify_global(const PublicKey& key, const Signature& signature) {
    std::string signed_text(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_text += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                    key.key.data()) != 0)
        return Error{"the trusted comment of the signature was changed or the signature is damaged"};
    return {};
}

// `bytes` is whatever was signed, the hash or the data itself. This signature is checked before
// the global one, so a changed file is reported as that and not as a comment problem.
Result<void> verify_signed_bytes(const PublicKey& key, const Signature& signature, const unsigned char* bytes,
                                 std::size_t size) {
    if (crypto_sign_verify_detached(signature.signature.data(), bytes, size, key.key.data()) != 0)
        return Error{"the signature does not match the file"};
    return verify_global(key, signature);
}

// Comparing the key ids up front gives an error that names both ids instead of a bare mismatch. A
// matching id proves nothing by itself; the signature checks that follow do.
Result<void> check_ready(const PublicKey& key, const Signature& signature) {
    if (!sodium_ready()) return Error{"the signature library could not be started"};
    if (signature.key_id != key.key_id)
        return Error{"the signature was made with another key (key id " + key_id_text(signature.key_id) +
                     ", expected " + key_id_text(key.key_id) + ")"};
    return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return Error{"the signature library could not be started"};
    // Room for the longest result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, of which a public
    // key fills 42. The resize below cuts the rest.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, libsodium can stop at a character it does not accept and still
    // report success. Comparing `end` with the end of the text rejects such leftovers.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Error{"not valid Base64"};
    bytes.resize(length);
    return bytes;
}

// The comment line is optional here, so the bare Base64 line is accepted too. The 42 bytes are 2
// of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10.
Result<PublicKey> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (!lines.empty() && lines.front().starts_with(UNTRUSTED_PREFIX)) lines.erase(lines.begin());
    if (lines.size() != 1) return Error{"the public key is not a minisign public key"};
    auto decoded = decode_base64(lines.front());
    if (!decoded || decoded.value().size() != 42 || decoded.value().compare(0, 2, "Ed") != 0)
        return Error{"the public key is not a minisign public key"};
    PublicKey key;
    copy_into(key.key_id, decoded.value(), 2);
    copy_into(key.key, decoded.value(), 10);
    return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return Error{"the signature is not a minisign signature"};
    auto decoded = decode_base64(lines[1]);
    if (!decoded || decoded.value().size() != 74) return Error{"the signature is not a minisign signature"};
    const std::string& bytes = decoded.value();
    Signature signature;
    // Only the case of the second letter tells the two forms apart, and it decides later whether
    // the hash or the data is verified.
    if (bytes.compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (bytes.compare(0, 2, "Ed") == 0)
        signature.prehashed = false;
    else
        return Error{"the signature uses an algorithm other than Ed25519"};
    copy_into(signature.key_id, bytes, 2);
    copy_into(signature.signature, bytes, 10);
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));

    auto global = decode_base64(lines[3]);
    if (!global || global.value().size() != 64) return Error{"the signature is not a minisign signature"};
    copy_into(signature.global_signature, global.value(), 0);
    return signature;
}

// Needs no file, so a caller can rely on the comment before it has downloaded anything.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    if (auto ready = check_ready(key, signature); !ready) return ready;
    return verify_global(key, signature);
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    if (auto ready = check_ready(key, signature); !ready) return ready;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!signature.prehashed) return verify_signed_bytes(key, signature, bytes, data.size());
    // An unkeyed 64-byte hash, with the same settings as in verify_file; both must agree or one of
    // them would refuse good signatures.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    return verify_signed_bytes(key, signature, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
    if (auto ready = check_ready(key, signature); !ready) return ready;
    std::ifstream input(file, std::ios::binary);
    if (!input) return Error{"could not read the file to verify"};
    if (!signature.prehashed) {
        // This form signs the bytes themselves and the detached check wants them in one piece, so
        // the whole file is held in memory.
        std::string data((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        if (input.bad()) return Error{"could not read the file to verify"};
        return verify(key, signature, data);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // The last read falls short and fails, yet gcount still counts its bytes: a file of 100,000
    // bytes comes as 65,536 and 34,464, then a read of 0 ends the loop.
    while (input.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || input.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(input.gcount()));
    // A read error ends the loop just as the end of the file does. Unchecked, the hash of a
    // partial file would be reported as a wrong signature.
    if (input.bad()) return Error{"could not read the file to verify"};
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verify_signed_bytes(key, signature, hash.data(), hash.size());
}

// Walks from the last byte to the first: 01 02 03 04 05 06 07 08 becomes "0807060504030201".
std::string key_id_text(const KeyId& key_id) {
    // minisign shows the id as a little-endian 64-bit number.
    std::string text;
    char digits[3];
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

}  // namespace corvane::update::minisign
