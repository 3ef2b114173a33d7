// UTF-8 helpers against a decoder written from the code point rules: a sequence is valid when it
// has the length its lead byte announces, only continuation bytes after it, is the shortest form
// of its code point, and that code point is no surrogate and not above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"

namespace {

bool reference_valid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool is_blank(char c) {
    return std::string_view(" \t\r\n\f\v").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    bool valid = corvane::is_valid_utf8(input);
    FUZZ_CHECK(valid == reference_valid(input));

    std::string lossy = corvane::utf8_lossy(input);
    FUZZ_CHECK(reference_valid(lossy));
    FUZZ_CHECK(valid ? lossy == input : lossy != input);
    FUZZ_CHECK(lossy.size() <= 3 * input.size());
    FUZZ_CHECK(corvane::utf8_lossy(lossy) == lossy);
    // Valid text around a damaged stretch survives unchanged.
    std::string framed = corvane::utf8_lossy("\xC3\xA9" + std::string(input) + "z");
    FUZZ_CHECK(framed.starts_with("\xC3\xA9") && framed.ends_with("z"));

    std::string trimmed = corvane::trim(input);
    FUZZ_CHECK(input.find(trimmed) != std::string_view::npos);
    FUZZ_CHECK(trimmed.empty() || (!is_blank(trimmed.front()) && !is_blank(trimmed.back())));
    bool all_blank = true;
    for (char c : input) all_blank = all_blank && is_blank(c);
    FUZZ_CHECK(trimmed.empty() == all_blank);
    return 0;
}
