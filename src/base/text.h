#pragma once
// Small text helpers for outside input.
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string trim(std::string_view text);

}  // namespace corvane
