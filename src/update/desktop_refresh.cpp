/*
 * Runs the install script inside an updated bundle as a time-limited child process, after checking
 * that the bundle is the per-user one; a bundle that does not qualify is skipped silently.
 */
#include "update/desktop_refresh.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "app/user_install.h"
#include "base/child_process.h"

namespace corvane::update {
namespace fs = std::filesystem;
namespace {

constexpr const char* TIMEOUT = "/usr/bin/timeout";
// In seconds, as timeout reads a bare number; on expiry it exits with 124, which is reported below
// like any other failure.
constexpr const char* LIMIT = "60";
constexpr const char* INSTALLER = "Contents/Resources/install.sh";

bool is_user_install(const fs::path& bundle, const std::optional<UserInstall>& install) {
    std::error_code error;
    // Compares the files on disk, not the path text, so a symlinked path still matches; a failed
    // lookup gives false instead of throwing.
    return install && fs::equivalent(bundle, install->bundle, error);
}

}  // namespace

void refresh_desktop_entries(const fs::path& bundle, const std::optional<UserInstall>& install) {
    if (!is_user_install(bundle, install)) return;
    fs::path installer = bundle / INSTALLER;
    std::error_code error;
    if (!fs::is_regular_file(installer, error)) return;
    // Run from the installed bundle itself, the installer leaves the bundle be and starts nothing.
    auto child = spawn_child({TIMEOUT, LIMIT, "/bin/bash", installer.string(), "--no-start"},
                             {.out = Stream::Null, .err = Stream::Null, .new_process_group = false});
    // A child that could not be started counts as -1, so it shares the message for a failed
    // script.
    int status = child ? wait_and_reap(child.value().pid) : -1;
    if (status != 0)
        std::fprintf(stderr, "corvane: the update is installed, but its launcher and icons could not be renewed\n");
}

}  // namespace corvane::update
