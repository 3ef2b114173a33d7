#pragma once
// Reads a small file that something outside the app writes (a setting, a sensor, a flag) without
// ever waiting on it: opened without blocking and read only when it is a regular file, up to a
// limit. A FIFO, a device or a folder put in its place is no file. Any thread; no state.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The first `limit` bytes of the regular file at `path`; nothing when it cannot be opened, is not
// a regular file, or a read fails. A link is followed.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// Up to `limit` bytes from the open file `fd`, from where it stands, retrying interrupted reads;
// fewer at the file's end; nothing when a read fails.
std::optional<std::string> read_up_to(int fd, std::size_t limit);

// `text` with every control byte (below 0x20, and 0x7f) but tab shown as "\xNN", so a line of
// outside text cannot move the terminal's cursor or forge another line.
std::string visible_text(std::string_view text);

}  // namespace corvane
