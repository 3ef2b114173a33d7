// Origins of outside addresses: any text gives "null" or an origin that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/origin.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string uri(reinterpret_cast<const char*>(data), size);
    std::string origin = corvane::origin_of(uri);
    if (origin == "null") return 0;
    FUZZ_CHECK(origin.find("://") != std::string::npos);
    FUZZ_CHECK(origin.find_first_of("/?#@ ", origin.find("://") + 3) == std::string::npos);
    FUZZ_CHECK(corvane::origin_of(origin) == origin);
    FUZZ_CHECK(corvane::origin_of(origin + "/any/path?q=%zz#x") == origin);
    return 0;
}
