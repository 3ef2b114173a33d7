// log_tail on a log file holding the input, against the tail worked out the plain way: the last
// 400 000 bytes, decoded with U+FFFD for bad bytes, split at LF with one CR before it dropped,
// the last lines joined by LF. The first input byte picks the line count. For one input in 256,
// chosen by a hash the fuzzer cannot steer towards (these runs are slow), filler in front makes
// the log longer than the window, so the cut lands inside the input.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "check.h"
#include "lib/logs.h"

namespace {

constexpr std::size_t WINDOW = 400'000;

const std::filesystem::path& home() {
    static const std::filesystem::path path = [] {
        char pattern[] = "/tmp/corvane-fuzz-home-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr);
        std::filesystem::create_directories(std::filesystem::path(pattern) / ".corvane" / "logs");
        std::atexit([] { std::filesystem::remove_all(home()); });
        return std::filesystem::path(pattern);
    }();
    return path;
}

std::string expected_tail(std::string_view file, std::size_t count) {
    if (file.size() > WINDOW) file.remove_prefix(file.size() - WINDOW);
    std::string text = corvane::utf8_lossy(file);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) joined += (i == first ? "" : "\n") + lines[i];
    return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t count = data[0] & 0x3F;
    std::string file;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::hash<std::string_view>{}(input) % 256 == 0)
        file.assign(WINDOW - std::min<std::size_t>(size / 2, WINDOW), 'x');
    file.append(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream out(home() / ".corvane" / "logs" / "fuzz.log", std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        FUZZ_CHECK(out.good());
    }

    std::string tail = corvane::log_tail(home(), count, "fuzz.log");
    FUZZ_CHECK(tail == expected_tail(file, count));
    FUZZ_CHECK(corvane::is_valid_utf8(tail));
    std::size_t lines = tail.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n'));
    FUZZ_CHECK(lines <= count);
    return 0;
}
