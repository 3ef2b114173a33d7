#pragma once
// What the engine sync reads from the setup script's output.
#include <string>
#include <vector>

namespace corvane::update {

// Every line of the output until its end, as base/child_process splits them, each decoded as
// UTF-8 with U+FFFD for invalid bytes.
std::vector<std::string> read_output_lines(int fd);

// The script changed the engine: a line holds `"changed":true` exactly (no blank).
bool reports_change(const std::vector<std::string>& lines);

// The string "version" of the last line that is one JSON object with such a member; empty when
// no line is.
std::string reported_version(const std::vector<std::string>& lines);

// The last line that contains `"error"`, whole; empty when none does.
std::string failure_line(const std::vector<std::string>& lines);

}  // namespace corvane::update
