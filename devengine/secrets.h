#pragma once
// Random one-time codes and session ids, and a comparison that does not leak where texts differ.
#include <string>
#include <string_view>

namespace corvane::devengine {

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);
// True when both texts are equal; the time taken depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace corvane::devengine
