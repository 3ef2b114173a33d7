/*
 * Checks that update signatures in minisign's format are parsed and verified correctly, and that
 * altered or malformed ones are refused. A throwaway key pair signs some data, the resulting text
 * goes through parsing and then verification, and the rejection tests first change one line, one
 * field or the data. Both algorithms are covered: prehashed, which signs a hash of the data, and
 * legacy, which signs the data itself. The last tests read a key from the source tree and compare
 * results with the minisign command, which must be installed for them to pass.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_home.h"
#include "support/update_signing.h"

namespace corvane::update::minisign {
namespace {

using testing::SigningKey;
using testing::TempDir;
using testing::to_base64;

// Uses EXPECT_TRUE because gtest's ASSERT_ macros return without a value and so do not compile in
// a function that returns one.
PublicKey key_of(const SigningKey& signer) {
    auto key = parse_public_key(signer.public_key_file());
    EXPECT_TRUE(key) << key.error();
    return key.value();
}

// A parse error is passed on as the result, so a table case can look for its message whichever of
// the two steps refuses the input.
Result<void> verify_text(const PublicKey& key, const std::string& signature_file, const std::string& data) {
    auto signature = parse_signature(signature_file);
    if (!signature) return Error{signature.error()};
    return verify(key, signature.value(), data);
}

// The lines come without their LF, and text after the last LF is dropped. In a signature file,
// index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
// signature.
std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(file.substr(start, end - start));
    return lines;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    // Each line is written back with an LF, so replacing one with "" leaves an empty line and does
    // not remove it. An index past the end makes at() throw.
    auto lines = lines_of(file);
    lines.at(index) = line;
    std::string joined;
    for (const auto& each : lines) joined += each + "\n";
    return joined;
}

// Standard input is empty so that a command asking for a password cannot hang the test. The result
// is the status from std::system, where 0 means the command ran and succeeded.
int run(const std::string& command) {
    return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
}

TEST(Minisign, AcceptsBothAlgorithmsForTextAndFiles) {
    SigningKey signer;
    PublicKey key = key_of(signer);
    TempDir dir;
    std::string data(200000, 'x');
    data += "the end";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before verify_file reads it.
    std::ofstream(dir.path() / "data", std::ios::binary) << data;

    // The same 200 007 bytes are checked from memory and from the file, so both ways of reading
    // must agree up to the differing tail.
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
        auto signature = parse_signature(signer.sign(data, prehashed));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature.value().prehashed, prehashed);
        EXPECT_EQ(signature.value().trusted_comment, "timestamp:1700000000\tfile:Corvane.app.tar.gz");
        auto checked = verify(key, signature.value(), data);
        EXPECT_TRUE(checked) << checked.error();
        auto checked_file = verify_file(key, signature.value(), dir.path() / "data");
        EXPECT_TRUE(checked_file) << checked_file.error();
    }
}

TEST(Minisign, RejectsWrongKeysChangedDataAndChangedComments) {
    SigningKey signer;
    PublicKey key = key_of(signer);
    std::string data = "archive bytes";
    std::string good = signer.sign(data);

    // Another key pair that claims the trusted key's id.
    SigningKey impostor;
    auto impostor_signature = parse_signature(impostor.sign(data));
    ASSERT_TRUE(impostor_signature);
    // With the ids equal, the check for another key passes and the signature itself has to fail,
    // hence the different error expected below.
    impostor_signature.value().key_id = key.key_id;

    auto changed_comment = parse_signature(good);
    ASSERT_TRUE(changed_comment);
    // The data and its signature still match here. What breaks is the global signature, which
    // covers the signature together with the trusted comment, so the error must name the comment.
    changed_comment.value().trusted_comment += " (changed)";

    struct Case {
        const char* name;
        Result<void> outcome;
        const char* error_part;
    };
    // The outcomes are computed while this table is built; the loop below only looks at them. Each
    // SigningKey() is a fresh pair, so its signatures fail on the key id before the data matters.
    Case cases[] = {
        {"another key", verify_text(key, SigningKey().sign(data), data), "signature was made with another key"},
        {"another key, legacy", verify_text(key, SigningKey().sign(data, false), data), "another key"},
        {"same key id, other key", verify(key, impostor_signature.value(), data), "does not match the file"},
        {"changed data", verify_text(key, good, data + "!"), "does not match the file"},
        {"changed data, legacy", verify_text(key, signer.sign(data, false), "Archive bytes"), "does not match"},
        {"changed trusted comment", verify(key, changed_comment.value(), data), "trusted comment"},
        {"edited trusted comment line", verify_text(key, with_line(good, 2, "trusted comment: timestamp:0"), data),
         "trusted comment"},
        {"global signature of another signature",
         verify_text(key, with_line(good, 3, lines_of(signer.sign("other")).at(3)), data), "trusted comment"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_FALSE(each.outcome);
        // Looks for a part of the message, so that a refusal for the wrong reason fails the test
        // too.
        EXPECT_NE(each.outcome.error().find(each.error_part), std::string::npos) << each.outcome.error();
    }
}

TEST(Minisign, RejectsMalformedSignatures) {
    SigningKey signer;
    std::string good = signer.sign("data");
    // The decoded line has 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature. The cases below try 73 and 75 bytes, and swap the first two for an unknown
    // algorithm.
    std::string raw = decode_base64(lines_of(good).at(1)).value();

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"three lines", with_line(good, 3, "")},
        {"no untrusted comment", with_line(good, 0, "comment: x")},
        {"no trusted comment prefix", with_line(good, 2, "trusted: x")},
        {"signature not Base64", with_line(good, 1, "!!!!")},
        {"signature too short", with_line(good, 1, to_base64(raw.substr(0, 73)))},
        {"signature too long", with_line(good, 1, to_base64(raw + "x"))},
        {"unknown algorithm", with_line(good, 1, to_base64("XX" + raw.substr(2)))},
        {"global signature too short", with_line(good, 3, to_base64(std::string(63, 'a')))},
        {"global signature not Base64", with_line(good, 3, "@@@@")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_signature(text));
    }
}

TEST(Minisign, RejectsMalformedPublicKeys) {
    SigningKey signer;
    std::string file = signer.public_key_file();
    std::string line = lines_of(file).at(1);
    // A decoded key has 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, so 41
    // is one too few. "ED" marks a prehashed signature and is not accepted as a key's algorithm.
    std::string raw = decode_base64(line).value();

    EXPECT_TRUE(parse_public_key(line)) << "a bare key line is a key too";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"comment only", "untrusted comment: x\n"},
        {"two key lines", file + line + "\n"},
        {"not Base64", "untrusted comment: x\n%%%%\n"},
        {"too short", "untrusted comment: x\n" + to_base64(raw.substr(0, 41)) + "\n"},
        {"unknown algorithm", "untrusted comment: x\n" + to_base64("ED" + raw.substr(2)) + "\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_public_key(text));
    }
}

TEST(Minisign, ReadsTheConfiguredDevelopmentKey) {
    std::ifstream input(std::string(CORVANE_SOURCE_DIR) + "/cmake/dev-update-key.pub.b64");
    std::string setting;
    std::getline(input, setting);
    // The setting is the Base64 of a whole key file, whose key line is Base64 again: this undoes
    // the outer layer and parse_public_key the inner one.
    auto file = decode_base64(setting);
    ASSERT_TRUE(file);
    auto key = parse_public_key(file.value());
    ASSERT_TRUE(key) << key.error();
    // minisign names the key by the id it prints in the comment line.
    EXPECT_EQ(key_id_text(key.value().key_id), "37C821474158AA8A");
}

// The command-line tool and this code agree in both directions.
TEST(Minisign, AgreesWithTheMinisignTool) {
    TempDir dir;
    auto at = [&](const char* name) { return (dir.path() / name).string(); };
    // -G makes a key pair and -W leaves the secret key without a password, so neither this call
    // nor the signing below has to ask for one.
    ASSERT_EQ(run("minisign -G -W -p " + at("key.pub") + " -s " + at("key.sec")), 0);
    std::ofstream(at("archive"), std::ios::binary) << std::string(100000, 'a') << "tail";
    auto key = parse_public_key(testing::read_file(at("key.pub")));
    ASSERT_TRUE(key) << key.error();
    // The tool prints the id in hex without leading zeros: compare the numbers, not the texts.
    std::string key_file = testing::read_file(at("key.pub"));
    const std::string label = "minisign public key ";
    auto id_at = key_file.find(label);
    ASSERT_NE(id_at, std::string::npos) << key_file;
    // stoull stops at the line end after the id, so the rest of the file can stay in the string.
    // Base 16 fits the id's 8 bytes into 64 bits.
    std::uint64_t printed_id = std::stoull(key_file.substr(id_at + label.size()), nullptr, 16);
    EXPECT_EQ(printed_id, std::stoull(key_id_text(key.value().key_id), nullptr, 16)) << key_file;

    for (const char* legacy : {"", " -l"}) {
        SCOPED_TRACE(*legacy ? "legacy" : "prehashed");
        // The tool writes archive.minisig beside the archive, and the second round replaces the
        // first one's file. Without -l it signs prehashed.
        ASSERT_EQ(run("minisign -S" + std::string(legacy) + " -s " + at("key.sec") + " -m " + at("archive") +
                      " -t 'release 9.9.9'"),
                  0);
        auto signature = parse_signature(testing::read_file(at("archive.minisig")));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature.value().prehashed, *legacy == '\0');
        EXPECT_EQ(signature.value().trusted_comment, "release 9.9.9");
        auto checked = verify_file(key.value(), signature.value(), at("archive"));
        EXPECT_TRUE(checked) << checked.error();
        // Same length with one letter changed near the end, so a check that skipped the tail would
        // wrongly accept it.
        EXPECT_FALSE(verify(key.value(), signature.value(), std::string(100000, 'a') + "tajl"));
    }

    // And the tool accepts what the test signer makes, which the tests below rely on.
    SigningKey signer;
    std::ofstream(at("ours.pub")) << signer.public_key_file();
    // Takes the name the tool looks for by default when it verifies the archive, replacing the
    // signature left by the loop above.
    std::ofstream(at("archive.minisig")) << signer.sign(testing::read_file(at("archive")));
    EXPECT_EQ(run("minisign -V -p " + at("ours.pub") + " -m " + at("archive")), 0);
    std::ofstream(at("archive.minisig")) << signer.sign(testing::read_file(at("archive")), false);
    EXPECT_EQ(run("minisign -V -p " + at("ours.pub") + " -m " + at("archive")), 0);
}

}  // namespace
}  // namespace corvane::update::minisign
