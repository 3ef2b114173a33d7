// The sign-in path filter: whatever comes in, only safe characters go out, never an empty path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tray/studio_sign_in.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string next = corvane::tray::studio_next(path);
    if (next.empty()) __builtin_trap();
    for (char c : next) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string("/-_?=&").find(c) != std::string::npos;
        if (!safe) __builtin_trap();
    }
    return 0;
}
