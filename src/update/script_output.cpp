#include "update/script_output.h"

#include <nlohmann/json.hpp>

namespace corvane::update {

std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool reports_change(std::string_view text) {
    return text.find(R"("changed":true)") != std::string_view::npos;
}

std::string reported_version(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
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
