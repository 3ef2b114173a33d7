/*
 * Replaces a file through a flushed temporary and a rename, and flushes single paths or whole
 * trees. Each step's error is taken from errno at once, before cleanup can overwrite it, and goes
 * back as a value.
 */
#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/child_process.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t count = write(fd, content.data(), content.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return last_error();
        // A write may take only part: if 6 of 10 bytes went out, the next round starts at the
        // seventh.
        content.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

}  // namespace

std::error_code write_file_durably(const fs::path& path, std::string_view content, mode_t mode) {
    // A bare file name has an empty parent, which stands for the current folder.
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return last_error();
    auto failed = [&](std::error_code code) {
        unlink(temporary.c_str());
        return code;
    };
    // mkostemp creates the file for its owner only; fchmod then sets exactly mode, whatever the
    // umask.
    if (fchmod(file.get(), mode) != 0) return failed(last_error());
    if (auto written = write_all(file.get(), content)) return failed(written);
    if (fsync(file.get()) != 0) return failed(last_error());
    // release() gives up ownership first, so the descriptor is not closed a second time by
    // UniqueFd.
    if (close(file.release()) != 0) return failed(last_error());
    if (rename(temporary.c_str(), path.c_str()) != 0) return failed(last_error());
    // The file is in place; a folder that cannot be flushed only leaves the rename to the kernel.
    (void)sync_path(folder);
    return {};
}

std::error_code sync_path(const fs::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW makes a link fail.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return last_error();
    if (fsync(file.get()) != 0 && errno != EINVAL) return last_error();  // EINVAL: nothing to flush
    return {};
}

std::error_code sync_tree(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; it != end && !error; it.increment(error)) {
        auto status = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) continue;
        if (auto synced = sync_path(it->path())) return synced;
    }
    if (error) return error;
    // The iterator does not visit root itself.
    return sync_path(root);
}

}  // namespace corvane
