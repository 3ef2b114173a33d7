#pragma once
// Whether a file was written so that it survives a power cut: this test program runs one of its
// own tests (a child that writes the file) under strace, and the trace must show the new content
// flushed to a temporary file before that file is renamed over the path, and the folder flushed
// after the rename.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

// Runs `test` of this program under strace with `env` set; answers the trace's lines.
inline std::vector<std::string> trace_child(const std::string& test, const std::map<std::string, std::string>& env,
                                            const std::filesystem::path& trace) {
    // LeakSanitizer cannot run under ptrace; the sanitizer build's leak check covers the tests
    // that are not traced.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 ";
    for (const auto& [name, value] : env) command += name + "='" + value + "' ";
    command += "strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" + trace.string() + "' '" +
               std::filesystem::read_symlink("/proc/self/exe").string() + "' --gtest_filter=" + test + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty when `lines` show `path` written durably; else what is missing.
inline std::string durable_write_missing(const std::vector<std::string>& lines, const std::filesystem::path& path) {
    std::string to = ", \"" + path.string() + "\"";
    for (std::size_t at = 0; at < lines.size(); ++at) {
        auto found = lines[at].find(to);
        if (lines[at].find("rename") == std::string::npos || found == std::string::npos) continue;
        auto open_quote = lines[at].find('"');
        std::string temporary = lines[at].substr(open_quote + 1, lines[at].find('"', open_quote + 1) - open_quote - 1);
        bool flushed = false;
        for (std::size_t before = 0; before < at; ++before)
            flushed = flushed || (lines[before].find("sync(") != std::string::npos &&
                                  lines[before].find("<" + temporary + ">") != std::string::npos);
        bool folder_flushed = false;
        for (std::size_t after = at + 1; after < lines.size(); ++after)
            folder_flushed =
                folder_flushed || (lines[after].find("sync(") != std::string::npos &&
                                   lines[after].find("<" + path.parent_path().string() + ">") != std::string::npos);
        if (!flushed) return "the new content was not flushed before the rename";
        if (!folder_flushed) return "the folder was not flushed after the rename";
        return "";
    }
    return "no rename over " + path.string();
}

}  // namespace corvane::testing
