#include "lib/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/child_process.h"
#include "base/small_file.h"
#include "base/text.h"

namespace corvane {
namespace {

constexpr std::size_t WINDOW_BYTES = 400'000;
constexpr std::uint64_t DEFAULT_LINES = 200;
constexpr std::uint64_t MAX_LINES = 2000;

// The last WINDOW_BYTES bytes of a regular file, or nothing when it cannot be read. Anything else
// (a folder, a FIFO that would block the open) counts as unreadable.
std::optional<std::string> read_window(const std::filesystem::path& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto size = static_cast<std::uint64_t>(info.st_size);
    off_t start = size < WINDOW_BYTES ? 0 : static_cast<off_t>(size - WINDOW_BYTES);
    if (lseek(fd.get(), start, SEEK_SET) < 0) return std::nullopt;

    // Bounded even when the file grows while it is read.
    return read_up_to(fd.get(), static_cast<std::size_t>(std::min<std::uint64_t>(size, WINDOW_BYTES)));
}

// The last `count` lines of `bytes` joined with LF. An LF is never part of a multi-byte sequence,
// so decoding only the kept lines gives the same text as decoding the whole window.
std::string last_lines(std::string_view bytes, std::size_t count) {
    if (count == 0) return {};
    bool final_lf = !bytes.empty() && bytes.back() == '\n';
    if (final_lf) bytes.remove_suffix(1);
    if (final_lf && !bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (bytes.empty() && !final_lf) return {};

    std::size_t start = 0;
    std::size_t kept = 1;
    for (std::size_t i = bytes.size(); i > 0; --i) {
        if (bytes[i - 1] != '\n') continue;
        if (kept == count) {
            start = i;
            break;
        }
        ++kept;
    }
    std::string text = utf8_lossy(bytes.substr(start));

    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        joined += text[i];
    }
    return joined;
}

}  // namespace

std::string log_tail(const std::filesystem::path& home, std::size_t lines, std::string_view file_name) {
    auto bytes = read_window(home / ".corvane" / "logs" / file_name);
    if (!bytes) return "(no " + std::string(file_name) + " yet)";
    return last_lines(*bytes, lines);
}

Result<nlohmann::json> read_logs(const Env& env, std::optional<std::uint64_t> lines) {
    auto count = static_cast<std::size_t>(std::min(lines.value_or(DEFAULT_LINES), MAX_LINES));
    if (!env.home) return Error{"environment variable not found"};
    const std::string& home = *env.home;
    if (!is_valid_utf8(home)) return Error{"environment variable was not valid unicode: \"" + utf8_lossy(home) + "\""};
    std::filesystem::path home_path(home);
    return nlohmann::json{{"setup", log_tail(home_path, count, "node-setup.log")},
                          {"engine", log_tail(home_path, count, "engine.log")}};
}

}  // namespace corvane
