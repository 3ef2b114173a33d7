/*
 * Encodes byte by byte, so a UTF-8 character of several bytes becomes several %XX groups.
 */
#include "update/url.h"

namespace corvane::update {

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned keeps the HEX index in range for bytes above 127: 0xC3 gives "%C3".
    for (unsigned char c : text) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 15];
        }
    }
    return encoded;
}

}  // namespace corvane::update
