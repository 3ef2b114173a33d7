// The setup script's output as the engine sync reads it: decoded with U+FFFD for bad bytes, split
// into lines, searched for the reported version and the failure line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "check.h"
#include "update/script_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string output = corvane::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    auto lines = corvane::update::output_lines(output);

    // Joining the lines with LF gives the output back, less CRs before LFs and a final LF.
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(lines[i].find('\n') == std::string::npos);
        joined += (i == 0 ? "" : "\n") + lines[i];
    }
    std::string expected;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) expected += output[i];
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    FUZZ_CHECK(joined == expected);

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
