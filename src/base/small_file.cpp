/*
 * Reads a bounded amount from a file or descriptor and makes outside text fit to print. The path
 * reader checks what it opened, then hands the descriptor to the bounded reader.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/child_process.h"

namespace corvane {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so the file tested is the file read even if the path is
    // replaced meanwhile.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return read_up_to(file.get(), limit);
}

std::optional<std::string> read_up_to(int fd, std::size_t limit) {
    // The whole limit is allocated before reading, so `limit` should stay small.
    std::string content(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t count = read(fd, content.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return content;
}

std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            // Backslash, x, two digits and the closing NUL: a newline becomes "\x0a".
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace corvane
