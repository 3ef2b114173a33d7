// The setup script's output as the engine sync reads it: split into lines through a pipe, each
// decoded with U+FFFD for bad bytes, then searched for the change marker, the reported version
// and the failure line.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "check.h"
#include "update/script_output.h"

namespace {

constexpr std::size_t LONGEST_INPUT = 32 * 1024;  // well inside a pipe's 64 KiB

std::vector<std::string> through_pipe(std::string_view bytes) {
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(ends[1], bytes.data() + written, bytes.size() - written);
        FUZZ_CHECK(count > 0);
        written += static_cast<std::size_t>(count);
    }
    close(ends[1]);
    auto lines = corvane::update::read_output_lines(ends[0]);
    close(ends[0]);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > LONGEST_INPUT) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto lines = through_pipe(bytes);

    // Joining the lines with LF gives the decoded output back, less CRs before LFs and a final LF.
    std::string output = corvane::utf8_lossy(bytes);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(lines[i].find('\n') == std::string::npos);
        FUZZ_CHECK(corvane::is_valid_utf8(lines[i]));
        joined += (i == 0 ? "" : "\n") + lines[i];
    }
    std::string expected;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) expected += output[i];
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    FUZZ_CHECK(joined == expected);

    // The marker is found in the lines exactly when the whole output holds it.
    FUZZ_CHECK(corvane::update::reports_change(lines) == (output.find(R"("changed":true)") != std::string::npos));

    // The version goes into a notification: it is text some line really reported.
    std::string version = corvane::update::reported_version(lines);
    FUZZ_CHECK(corvane::is_valid_utf8(version));
    if (!version.empty()) {
        bool found = false;
        for (const auto& line : lines) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            found = found || (record.is_object() && record.contains("version") && record["version"] == version);
        }
        FUZZ_CHECK(found);
    }

    std::string failure = corvane::update::failure_line(lines);
    FUZZ_CHECK(failure.empty() || failure.find(R"("error")") != std::string::npos);
    FUZZ_CHECK(corvane::is_valid_utf8(failure));
    return 0;
}
