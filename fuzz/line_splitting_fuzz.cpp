// The runner's line splitting (read_lines), fed through a pipe, against a plain model of it: a
// line ends at LF, one CR before the LF goes, a last line without LF counts, and reading stops at
// the first line that is not valid UTF-8. The first input byte shifts the rest across the reader's
// 8 KiB buffer edge, where a CR and its LF can land in different reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"
#include "base/text.h"
#include "check.h"

namespace {

constexpr std::size_t BUFFER = 8192;
constexpr std::size_t MAX_INPUT = 32 * 1024;  // with the shift, well inside a pipe's 64 KiB

std::vector<std::string> model(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string line(bytes.substr(0, end));
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        if (!corvane::is_valid_utf8(line)) break;
        lines.push_back(line);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    return lines;
}

// A prefix of whole lines that ends `shift` bytes short of the buffer's edge.
std::string filler(std::size_t shift) {
    std::string text(BUFFER - shift, 'f');
    for (std::size_t i = 7; i < text.size(); i += 8) text[i] = '\n';
    if (!text.empty()) text.back() = '\n';
    return text;
}

std::vector<std::string> through_pipe(const std::string& bytes) {
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(ends[1], bytes.data() + written, bytes.size() - written);
        FUZZ_CHECK(count > 0);
        written += static_cast<std::size_t>(count);
    }
    close(ends[1]);
    std::vector<std::string> lines;
    corvane::read_lines(ends[0], [&](std::string line) { lines.push_back(std::move(line)); });
    close(ends[0]);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > MAX_INPUT) return 0;
    std::string bytes = filler(data[0] % 16) + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    auto lines = through_pipe(bytes);
    FUZZ_CHECK(lines == model(bytes));
    for (const auto& line : lines) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(corvane::is_valid_utf8(line));
    }
    return 0;
}
