#pragma once
// The launcher and icons that the per-user installer of a release (install.sh) puts in the
// desktop's data folder, named after the app's identifier. Deleting the app deletes exactly these.
#include <filesystem>
#include <vector>

namespace corvane {

// Their paths under $XDG_DATA_HOME (~/.local/share when that is unset or not absolute), whether
// they exist or not; none on macOS or when HOME is not an absolute path either.
std::vector<std::filesystem::path> installed_desktop_entries();

}  // namespace corvane
