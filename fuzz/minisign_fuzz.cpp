// Minisign public keys and signatures. The input is read as a public key file, as a signature
// file and as Base64. A signature is accepted only when it is the genuine one for the data (the
// fuzzer cannot forge Ed25519), and a key only when it is the genuine key, so any other acceptance
// is a fault. Signatures are also tried with their key id set to the genuine key's, to reach the
// cryptographic checks behind the key id comparison.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "update/minisign.h"

namespace {

namespace minisign = corvane::update::minisign;

// Made with the minisign tool for this target only; the secret key was thrown away.
constexpr std::string_view KEY_FILE =
    "untrusted comment: minisign public key 346E943A47137D2A\n"
    "RWQqfRNHOpRuNHERG7Hr/jD+G3nZUCv4FwY4DksODBwpbcZBmn4MMrLM\n";
constexpr std::string_view DATA = "corvane fuzz data\n";
constexpr std::string_view PREHASHED_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RUQqfRNHOpRuNKp9v5kNBcnO1lYU+picy9aw6CduSAM1Ff6CEjUE7UZMj6wltYPXBw8zJ4U1mzfM3aI8OK34i7bI7Wkefik1bA8=\n"
    "trusted comment: timestamp:1700000000\tfile:data.txt\n"
    "sNvkcCI5RtZQby36G/K9wMC/CNxF2r0d3L96Cjxp1Tx7An1aiEvczZpdlMyFsmrFQi+v/WoBlT1ElCz0E78TCw==\n";
constexpr std::string_view LEGACY_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RWQqfRNHOpRuNJsCNl0jGKT3FzWP620BgOhauKvR88M2oz90wma6nh579ifsaOO4zWjJ9VHKFmbQhP1GTWc5AhlRzVLEmOXDUA0=\n"
    "trusted comment: timestamp:1797392803\tfile:data.txt\n"
    "JnL1g3JC4HVM6E4idlyEcgn0bbK/bAovc0Dvg8/bW0tYUbPWbox/oMA5V86XsPB3bIxUI9os+hculsYGBdrlCw==\n";

struct Genuine {
    minisign::PublicKey key;
    minisign::Signature prehashed;
    minisign::Signature legacy;
};

const Genuine& genuine() {
    static const Genuine value = [] {
        auto key = minisign::parse_public_key(KEY_FILE);
        auto prehashed = minisign::parse_signature(PREHASHED_SIGNATURE);
        auto legacy = minisign::parse_signature(LEGACY_SIGNATURE);
        FUZZ_CHECK(key && prehashed && legacy);
        FUZZ_CHECK(minisign::verify(key.value(), prehashed.value(), DATA).ok());
        FUZZ_CHECK(minisign::verify(key.value(), legacy.value(), DATA).ok());
        return Genuine{key.value(), prehashed.value(), legacy.value()};
    }();
    return value;
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_as_key(std::string_view input) {
    auto key = minisign::parse_public_key(input);
    if (!key) return;
    bool genuine_key = key.value().key == genuine().key.key && key.value().key_id == genuine().key.key_id;
    FUZZ_CHECK(minisign::verify(key.value(), genuine().prehashed, DATA).ok() == genuine_key);
    FUZZ_CHECK(minisign::key_id_text(key.value().key_id).size() == 16);
}

void check_as_signature(std::string_view input) {
    auto signature = minisign::parse_signature(input);
    if (!signature) return;
    minisign::Signature parsed = signature.value();
    bool is_genuine = same(parsed, genuine().prehashed) || same(parsed, genuine().legacy);
    FUZZ_CHECK(minisign::verify(genuine().key, parsed, DATA).ok() == is_genuine);
    parsed.key_id = genuine().key.key_id;
    is_genuine = same(parsed, genuine().prehashed) || same(parsed, genuine().legacy);
    FUZZ_CHECK(minisign::verify(genuine().key, parsed, DATA).ok() == is_genuine);
    FUZZ_CHECK(!minisign::verify(genuine().key, parsed, "other data").ok());
}

void check_as_base64(std::string_view input) {
    std::string encoded(sodium_base64_ENCODED_LEN(input.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(input.data()),
                      input.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();  // the terminating NUL
    auto round_trip = minisign::decode_base64(encoded);
    FUZZ_CHECK(round_trip && round_trip.value() == input);

    auto decoded = minisign::decode_base64(input);
    if (decoded) FUZZ_CHECK(decoded.value().size() <= input.size() * 3 / 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    genuine();
    check_as_key(input);
    check_as_signature(input);
    check_as_base64(input);
    return 0;
}
