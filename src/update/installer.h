#pragma once
// Puts a new app bundle in place of the running one without ever leaving a half-replaced bundle:
// the archive is unpacked beside the bundle, then the old bundle is renamed aside and the new one
// renamed into its place; if that fails the old one is put back. The old one is removed last.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/result.h"

namespace corvane::update {

// The program inside a bundle.
inline constexpr const char* BUNDLE_EXECUTABLE = "Contents/MacOS/corvane";

// The bundle a program runs from: three levels above it (Corvane.app/Contents/MacOS/corvane).
// An error when the program does not sit in a bundle's Contents/MacOS folder.
Result<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Installs the bundle in `archive` (a .tar.gz holding one folder, the bundle) at `bundle`.
// `rename` is replaceable so tests can make the swap fail.
Result<void> install_bundle(const std::filesystem::path& archive, const std::filesystem::path& bundle,
                            const Rename& rename = rename_path);

}  // namespace corvane::update
