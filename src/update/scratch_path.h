#pragma once
// Temporary files and folders beside the app bundle (the same file system, so renames are
// atomic), removed with their contents when they go out of scope.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"

namespace corvane::update {

class ScratchPath {
public:
    explicit ScratchPath(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchPath(ScratchPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchPath& operator=(ScratchPath&&) = delete;
    ~ScratchPath();

    const std::filesystem::path& path() const { return path_; }
    // Keeps the path on disk and answers it.
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

// A new empty folder in `dir` named "<prefix>XXXXXX".
Result<ScratchPath> make_scratch_dir(const std::filesystem::path& dir, const std::string& prefix);

// A new empty file in `dir` named "<prefix>XXXXXX", with a stream open for writing.
struct CloseFile {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
struct ScratchFile {
    ScratchPath path;
    std::unique_ptr<std::FILE, CloseFile> stream;
};
Result<ScratchFile> make_scratch_file(const std::filesystem::path& dir, const std::string& prefix);

}  // namespace corvane::update
