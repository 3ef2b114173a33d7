// A line from the other end of the window channel, read as either direction's message: it never
// throws, and a line it takes writes back to a line that reads as the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/gtk/channel/window_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::gtk::message;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto message = decode_to_window(line)) {
        std::string again = encode(*message);
        auto back = decode_to_window(std::string_view(again));
        FUZZ_CHECK(back && *back == *message);
    }
    if (auto message = decode_to_app(line)) {
        std::string again = encode(*message);
        auto back = decode_to_app(std::string_view(again));
        FUZZ_CHECK(back && *back == *message);
    }
    return 0;
}
