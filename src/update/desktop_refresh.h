#pragma once
// After an update of the per-user install, its launcher and icons are renewed the way the new
// release's own installer writes them, so a release that changes them reaches installed copies too.
#include <filesystem>
#include <optional>

#include "app/user_install.h"

namespace corvane::update {

// Runs the installer of `bundle` (now updated) to renew the launcher and icons, when `bundle` is
// the per-user `install`'s; waits for it, at most a minute. A failure is noted on standard error
// only: the update itself stands.
void refresh_desktop_entries(const std::filesystem::path& bundle, const std::optional<UserInstall>& install);

}  // namespace corvane::update
