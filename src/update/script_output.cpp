/*
 * Gathers a script's output lines and picks out the change mark, the version and the error. The
 * version and error searches run backwards, so the latest report wins.
 */
#include "update/script_output.h"

#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "base/text.h"

namespace corvane::update {

std::vector<std::string> read_output_lines(int fd) {
    std::vector<std::string> lines;
    split_lines(fd, [&](std::string& line) {
        lines.push_back(utf8_lossy(line));
        return true;
    });
    return lines;
}

bool reports_change(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (line.find(R"("changed":true)") != std::string::npos) return true;
    return false;
}

std::string reported_version(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // Lines that are not JSON come back as a discarded value instead of throwing, and are
        // skipped as non-objects. After {"version":"1.0"}, a later {"version":2} is passed over
        // too and the answer is "1.0".
        auto record = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
        if (!record.is_object()) continue;
        auto version = record.find("version");
        if (version != record.end() && version->is_string()) return version->get<std::string>();
    }
    return {};
}

std::string failure_line(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->find(R"("error")") != std::string::npos) return *line;
    return {};
}

}  // namespace corvane::update
