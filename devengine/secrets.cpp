/*
 * Makes random identifiers for Sessions and compares texts without stopping at the first
 * difference.
 */
#include "secrets.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace corvane::devengine {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    // A short read counts as failure too, so a partly filled buffer is never turned into a code.
    if (!urandom.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
        throw std::runtime_error("no random source");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char byte : raw) {
        // High half first: byte 0xa3 gives "a3", so 16 bytes make 32 characters.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Walk the longer text in full so the loop length never depends on where a mismatch is.
    std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths are recorded up front, because the shorter text is padded with zeros below
    // and could otherwise match a longer one ending in zero bytes.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= left ^ right;
    }
    return difference == 0;
}

}  // namespace corvane::devengine
