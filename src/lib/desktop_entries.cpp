/*
 * Builds the launcher and icon paths from the environment on each call, without looking at the
 * disk; with no usable base folder the list is empty.
 */
#include "lib/desktop_entries.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/app_names.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// Each size adds one PNG path, so an installed size missing here would be left out of the list.
constexpr int ICON_SIZES[] = {48, 128, 256};

// XDG base directories must be absolute: a relative XDG_DATA_HOME is ignored.
std::optional<fs::path> data_home() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && fs::path(data).is_absolute()) return fs::path(data);
    // An empty XDG_DATA_HOME is not absolute either, so it also falls through to HOME.
    const char* home = std::getenv("HOME");
    if (!home || !fs::path(home).is_absolute()) return std::nullopt;
    return fs::path(home) / ".local" / "share";
}

}  // namespace

std::vector<fs::path> installed_desktop_entries() {
#if defined(__APPLE__)
    return {};
#else
    auto data = data_home();
    if (!data) return {};
    const std::string name = APP_IDENTIFIER;
    const fs::path theme = *data / "icons" / "hicolor";
    std::vector<fs::path> entries{*data / "applications" / (name + ".desktop"),
                                  theme / "scalable" / "apps" / (name + ".svg")};
    for (int size : ICON_SIZES) {
        // Size 48 gives the folder 48x48, a sibling of scalable.
        std::string folder = std::to_string(size) + "x" + std::to_string(size);
        entries.push_back(theme / folder / "apps" / (name + ".png"));
    }
    return entries;
#endif
}

}  // namespace corvane
