/*
 * Makes uniquely named files and folders and ties each to a ScratchPath, whose destructor deletes
 * it. An empty path means nothing is owned, which is the state after a move or release().
 */
#include "update/scratch_path.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvane::update {

ScratchPath::~ScratchPath() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<ScratchPath> make_scratch_dir(const std::filesystem::path& dir, const std::string& prefix) {
    std::string pattern = (dir / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in `pattern`, so afterwards it holds the real
    // path.
    if (!mkdtemp(pattern.data()))
        return Error{"could not make a folder in " + dir.string() + ": " + std::system_category().message(errno)};
    return ScratchPath(pattern);
}

Result<ScratchFile> make_scratch_file(const std::filesystem::path& dir, const std::string& prefix) {
    std::string pattern = (dir / (prefix + "XXXXXX")).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error{"could not make a file in " + dir.string() + ": " + std::system_category().message(errno)};
    std::FILE* stream = fdopen(fd, "wb");
    // No ScratchPath owns the file yet, so descriptor and file are cleaned up by hand.
    if (!stream) {
        close(fd);
        unlink(pattern.c_str());
        return Error{"could not write a file in " + dir.string()};
    }
    return ScratchFile{ScratchPath(pattern), std::unique_ptr<std::FILE, CloseFile>(stream)};
}

}  // namespace corvane::update
