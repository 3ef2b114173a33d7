#pragma once
// Files compiled into the program by the build (the built-in pages, Brotli-compressed, and icons).
#include <optional>
#include <string_view>

namespace corvane {

std::optional<std::string_view> embedded(std::string_view name);

}  // namespace corvane
