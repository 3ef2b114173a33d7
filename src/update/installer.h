#pragma once
// Puts a new app bundle in place of the running one so that the bundle's path holds a whole
// bundle at every instant, the old one or the new one, whatever cuts the update short (a crash, a
// logout that kills the app, a power cut). The archive is unpacked beside the bundle and flushed
// to disk; then the two folders trade places in one step (renameat2 with RENAME_EXCHANGE) and the
// folder that holds them is flushed; the old bundle, now in the staging folder, goes last.
//
// A file system that cannot trade two folders in one step (NFS, some FUSE file systems) gets two
// renames back to back, the old bundle first moved aside as ".Corvane.app.old-…": a cut between
// them leaves the path empty for the launcher, and the next start of any copy of the app (or the
// next install.sh) puts that old bundle back. A full disk stops the update before anything is
// replaced, and what it wrote is removed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/child_process.h"
#include "base/result.h"

namespace corvane::update {

// The program inside a bundle.
inline constexpr const char* BUNDLE_EXECUTABLE = "Contents/MacOS/corvane";

// The bundle a program runs from: three levels above it (Corvane.app/Contents/MacOS/corvane).
// An error when the program does not sit in a bundle's Contents/MacOS folder.
Result<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The two ways a bundle is switched, replaceable so that tests can make either fail.
using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Trades the places of two folders in one step; an error of the file system when it cannot.
std::error_code exchange_paths(const std::filesystem::path& one, const std::filesystem::path& other);
struct SwapCalls {
    Rename exchange = exchange_paths;
    Rename rename = rename_path;
};

// The install folder's lock, the one install.sh takes: one install at a time, and no tidying of
// another's staging folders. Not waited for; released when it goes out of scope. Held across
// the download and the install, and let go before the new bundle's install.sh runs.
class InstallLock {
public:
    explicit InstallLock(const std::filesystem::path& folder);
    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_;
};
inline constexpr const char* INSTALL_BUSY =
    "another install of Corvane is in progress; the update waits for the next check";

// Installs the bundle in `archive` (a .tar.gz holding one folder, the bundle) at `bundle`.
Result<void> install_bundle(const std::filesystem::path& archive, const std::filesystem::path& bundle,
                            const SwapCalls& calls = {});

// The text of an update that does not fit on the disk.
std::string no_space_text(std::uint64_t needed_bytes);
// Whether the file system of `folder` has fewer than `bytes` free for this user.
bool lacks_space(const std::filesystem::path& folder, std::uint64_t bytes);

// What a cut update or install left beside `bundle`: when the path holds no bundle, a whole old
// (or else new) bundle left beside it is put back; then every download, staging and aside folder
// (".Corvane.app.download-…", ".new-…", ".old-…") is removed. Skipped while an install.sh holds
// the install folder's lock. Call before anything of this process installs.
void tidy_beside(const std::filesystem::path& bundle);

}  // namespace corvane::update
