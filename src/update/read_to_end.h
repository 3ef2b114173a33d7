#pragma once
// Reads a child's output pipe to its end.
#include <string>

namespace corvane::update {

// Every byte until the end of the stream or a read error.
std::string read_to_end(int fd);

}  // namespace corvane::update
