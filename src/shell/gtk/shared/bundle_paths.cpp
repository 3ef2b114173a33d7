/*
 * Finds the running program through Linux's /proc and the Resources directory beside its own
 * directory, giving nothing when either cannot be had.
 */
#include "shell/gtk/shared/bundle_paths.h"

#include <filesystem>
#include <system_error>

namespace corvane::gtk {

std::optional<std::string> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

std::optional<std::string> bundle_resources(const std::string& executable) {
    std::error_code error;
    auto resources =
        std::filesystem::weakly_canonical(std::filesystem::path(executable).parent_path() / ".." / "Resources", error);
    if (error || !std::filesystem::is_directory(resources, error)) return std::nullopt;
    return resources.string();
}

}  // namespace corvane::gtk
