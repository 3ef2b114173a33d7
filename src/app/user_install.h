#pragma once
// Where the per-user installer of a release (install.sh) puts the app: the bundle in a folder of
// its own in the desktop's data folder, and a launcher and icons named after the app's identifier.
// Removing the app removes exactly these; an update of that bundle renews the launcher and icons.
#include <filesystem>
#include <optional>
#include <vector>

#include "base/env.h"

namespace corvane {

struct UserInstall {
    std::filesystem::path folder;  // $XDG_DATA_HOME/corvane
    std::filesystem::path bundle;  // folder/Corvane.app
    // The launcher and icons, whether they exist or not.
    std::vector<std::filesystem::path> desktop_entries;
};

// Under env's XDG_DATA_HOME (~/.local/share when that is unset or not absolute); none on macOS or
// when HOME is not an absolute path either.
std::optional<UserInstall> user_install(const Env& env);

// What copies that never finished left in the install folder: the staging folders and downloads
// that the installer and the updater make beside the bundle (".Corvane.app.new-…" and the like).
std::vector<std::filesystem::path> staging_leftovers(const UserInstall& install);

}  // namespace corvane
