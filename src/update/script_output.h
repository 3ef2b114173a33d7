#pragma once
// What the engine sync reads from the setup script's output.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

// Lines of decoded output: each ends at a line feed, with one carriage return before it dropped;
// text after the last line feed is a line too.
std::vector<std::string> output_lines(std::string_view text);

// The script changed the engine: the output holds `"changed":true` exactly (no blank).
bool reports_change(std::string_view text);

// The string "version" of the last line that is one JSON object with such a member; empty when
// no line is.
std::string reported_version(const std::vector<std::string>& lines);

// The last line that contains `"error"`, whole; empty when none does.
std::string failure_line(const std::vector<std::string>& lines);

}  // namespace corvane::update
