// The kernel's TCP tables as this app reads them: any text gives rows without a crash, and a row
// read back from its own printing is the same row.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/proc_net_tcp.h"
#include "check.h"

namespace {

std::string hex_address(const corvane::proc_net_tcp::Address& address) {
    std::string text;
    char word[9];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t value;
        std::memcpy(&value, address.data() + i, 4);
        std::snprintf(word, sizeof word, "%08X", value);
        text += word;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::proc_net_tcp;
    auto rows = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& row : rows) {
        FUZZ_CHECK(row.state >= 0 && row.state <= 0xff);
        char line[200];
        std::snprintf(line, sizeof line, "0: %s:%04X %s:%04X %02X 0:0 0:0 0 %u 0 0",
                      hex_address(row.local.address).c_str(), row.local.port, hex_address(row.remote.address).c_str(),
                      row.remote.port, row.state, row.uid);
        auto again = parse(line);
        FUZZ_CHECK(again.size() == 1);
        FUZZ_CHECK(again[0].local == row.local && again[0].remote == row.remote);
        FUZZ_CHECK(again[0].state == row.state && again[0].uid == row.uid);
    }
    return 0;
}
