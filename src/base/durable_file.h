#pragma once
// Writes that survive a crash or a power cut: a reader, and the next start after a cut, finds a
// file's old content or its new one, never half of it and never an empty file. The new content
// goes to a temporary file in the same folder, which is flushed, renamed over the file, and the
// folder flushed after the rename, so the new name is on disk too.
//
// Any thread; no state.
#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane {

// Writes `content` to `path` as above, with `mode`, in a folder that exists. On a failure the
// file is as it was and no temporary file is left; answers the error of the step that failed.
std::error_code write_file_durably(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// Flushes a file or a folder (its entries: names made, renamed or removed in it) to disk.
std::error_code sync_path(const std::filesystem::path& path);

// Flushes every file and folder under `root`, and `root` itself; links are left as they are.
std::error_code sync_tree(const std::filesystem::path& root);

}  // namespace corvane
