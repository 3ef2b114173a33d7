// Tails of the setup and engine logs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/logs.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using testing::TempHome;

// U+FFFD in UTF-8, spelled as bytes so the expected texts do not depend on the encoding of the
// source file.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Both ends are included and the last line gets `end` too, so a caller that compares with a tail
// must drop the final LF.
std::string numbered_lines(int first, int last, const char* end = "\n") {
    std::string text;
    for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + end;
    return text;
}

TEST(LogsTail, LinesAreCutJoinedAndDecodedAsTheLogsPanelShowsThem) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t lines;
        std::string expected;
    };
    // Among the invalid bytes, \xff and \xfe give one mark each, while the truncated pair \xe2\x82
    // gives a single mark for both bytes.
    const Case cases[] = {
        {"empty file", "", 200, ""},
        {"fewer lines than asked", "a\nb\n", 200, "a\nb"},
        {"last lines only", numbered_lines(1, 10), 3, "line 8\nline 9\nline 10"},
        {"zero lines", "a\nb\n", 0, ""},
        {"no LF at the end", "a\nb", 200, "a\nb"},
        {"final LF adds no empty line", "a\nb\n", 1, "b"},
        {"an empty line before the final LF stays", "a\n\n", 200, "a\n"},
        {"CRLF", "a\r\nb\r\nc\r\n", 200, "a\nb\nc"},
        {"CRLF, last lines", "a\r\nb\r\nc\r\n", 2, "b\nc"},
        {"only one CR before LF goes", "a\r\r\nb", 200, "a\r\nb"},
        {"a lone CR stays", "a\rb\n", 200, "a\rb"},
        {"invalid bytes become U+FFFD", "ok\n\xff\xfe x\n\xe2\x82\n", 200,
         "ok\n" + REPLACEMENT + REPLACEMENT + " x\n" + REPLACEMENT},
        {"only an LF", "\n", 200, ""},
    };
    for (const auto& [name, content, lines, expected] : cases) {
        TempHome home;
        home.write(".corvane/logs/node-setup.log", content);
        EXPECT_EQ(log_tail(home.path(), lines, "node-setup.log"), expected) << name;
    }
}

TEST(LogsTail, AMillionByteLogIsReadFromByte600000On) {
    // A three-byte character straddles byte 600 000, and an early marker must never be read.
    std::string content = "EARLY\n";
    // "EARLY\n" takes 6 bytes, so 599 993 letters bring the size to 599 999, the offset where the
    // three-byte character has to start.
    content += std::string(599'999 - content.size(), 'a');
    content += "\xE2\x82\xAC";  // bytes 599 999 to 600 001
    content += "cut-off end\n";
    std::vector<std::string> rest;
    while (content.size() < 1'000'000) {
        std::string line = "entry " + std::to_string(rest.size()) + " " + std::string(980, '.');
        // Shortens the last line so that its LF is the millionth byte: after 403 full entries 723
        // bytes are left, and entry 403 is cut to 722. The size is below 1 000 000 inside the
        // loop, so the unsigned subtraction cannot wrap.
        line.resize(std::min(line.size(), 1'000'000 - content.size() - 1));
        content += line + "\n";
        rest.push_back(line);
    }
    ASSERT_EQ(content.size(), 1'000'000u);
    TempHome home;
    home.write(".corvane/logs/engine.log", content);

    // Reading starts at the character's second byte, so 0x82 and 0xAC have lost their lead byte
    // and become one mark each. The partial first line is kept, not dropped.
    std::string expected = REPLACEMENT + REPLACEMENT + "cut-off end";
    for (const auto& line : rest) expected += "\n" + line;
    // The part read has 405 lines, fewer than the 2000 asked for, so here the starting offset
    // alone decides what is cut.
    EXPECT_EQ(log_tail(home.path(), 2000, "engine.log"), expected);
    EXPECT_EQ(log_tail(home.path(), 2, "engine.log"), rest[rest.size() - 2] + "\n" + rest.back());
}

TEST(LogsTail, WhatCannotBeReadAsAFileIsNotThereYet) {
    TempHome home;
    EXPECT_EQ(log_tail(home.path(), 200, "engine.log"), "(no engine.log yet)");
    // Puts a directory where the log should be. It also creates .corvane/logs, which mkfifo below
    // needs as an existing parent.
    std::filesystem::create_directories(home.path() / ".corvane/logs/engine.log");
    EXPECT_EQ(log_tail(home.path(), 200, "engine.log"), "(no engine.log yet)");
    // A FIFO with no writer would block a plain open forever.
    auto fifo = home.path() / ".corvane/logs/node-setup.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(log_tail(home.path(), 200, "node-setup.log"), "(no node-setup.log yet)");
}

TEST(LogsRead, LineCountDefaultsTo200AndIsCappedAt2000) {
    TempHome home;
    home.write(".corvane/logs/node-setup.log", numbered_lines(1, 2500));
    home.write(".corvane/logs/engine.log", numbered_lines(1, 2500, "\r\n"));

    struct Case {
        std::optional<std::uint64_t> asked;
        int first_line;
    };
    const Case cases[] = {{std::nullopt, 2301}, {5000, 501}, {2000, 501}, {10, 2491}, {UINT64_MAX, 501}};
    for (const auto& [asked, first_line] : cases) {
        auto logs = read_logs(home.env(), asked);
        ASSERT_TRUE(logs.ok()) << logs.error();
        // One expected text serves both members, although engine.log was written with CRLF,
        // because the tail drops the CRs.
        std::string expected = numbered_lines(first_line, 2500);
        expected.pop_back();
        EXPECT_EQ(logs.value(), (nlohmann::json{{"setup", expected}, {"engine", expected}}))
            << (asked ? std::to_string(*asked) : "absent");
    }
    // An explicit 0 is not taken as absent: it gives empty texts, not the default 200 lines.
    EXPECT_EQ(read_logs(home.env(), 0).value(), (nlohmann::json{{"setup", ""}, {"engine", ""}}));
}

TEST(LogsRead, AMissingLogIsReportedInItsOwnMember) {
    TempHome home;
    home.write(".corvane/logs/node-setup.log", "checking\ndone\n");
    auto logs = read_logs(home.env(), std::nullopt);
    // The missing engine log does not fail the whole read; its placeholder stands where the text
    // would be.
    ASSERT_TRUE(logs.ok()) << logs.error();
    EXPECT_EQ(logs.value(), (nlohmann::json{{"setup", "checking\ndone"}, {"engine", "(no engine.log yet)"}}));
}

TEST(LogsRead, HomeMustBeSetAndReadable) {
    Env env;
    env.home = std::nullopt;
    auto unset = read_logs(env, std::nullopt);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "environment variable not found");

    // The byte 0xFF cannot occur in UTF-8, so the path is refused, and the error shows the
    // replacement mark in its place.
    env.home = "/tmp/not\xff-unicode";
    auto odd = read_logs(env, std::nullopt);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "environment variable was not valid unicode: \"/tmp/not" + REPLACEMENT + "-unicode\"");
}

}  // namespace
}  // namespace corvane
