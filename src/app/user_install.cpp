/*
 * Works out where a per-user install lives: the app's folder with its bundle, and the desktop
 * entry and icons that go with it, all under one data directory. The paths are computed from the
 * environment without checking that they exist. Only the search for staging leftovers reads the
 * disk, and it takes the install computed here.
 */
#include "app/user_install.h"

#include <string>
#include <system_error>

#include "base/app_names.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr const char* FOLDER = "corvane";
constexpr const char* BUNDLE = "Corvane.app";
constexpr int ICON_SIZES[] = {48, 128, 256};

// XDG base directories must be absolute: a relative XDG_DATA_HOME is ignored.
std::optional<fs::path> data_home(const Env& env) {
    if (env.data_home && fs::path(*env.data_home).is_absolute()) return fs::path(*env.data_home);
    if (!env.home || !fs::path(*env.home).is_absolute()) return std::nullopt;
    return fs::path(*env.home) / ".local" / "share";
}

// Lists five paths: the desktop entry, the scalable icon and one PNG for each size, such as
// icons/hicolor/48x48/apps.
std::vector<fs::path> desktop_entries(const fs::path& data) {
    const std::string name = APP_IDENTIFIER;
    const fs::path theme = data / "icons" / "hicolor";
    std::vector<fs::path> entries{data / "applications" / (name + ".desktop"),
                                  theme / "scalable" / "apps" / (name + ".svg")};
    for (int size : ICON_SIZES) {
        std::string folder = std::to_string(size) + "x" + std::to_string(size);
        entries.push_back(theme / folder / "apps" / (name + ".png"));
    }
    return entries;
}

}  // namespace

std::optional<UserInstall> user_install(const Env& env) {
#if defined(__APPLE__)
    return std::nullopt;
#else
    auto data = data_home(env);
    // Without an absolute data or home directory there is no place to name, so there is no
    // install.
    if (!data) return std::nullopt;
    fs::path folder = *data / FOLDER;
    return UserInstall{folder, folder / BUNDLE, desktop_entries(*data)};
#endif
}

std::vector<fs::path> staging_leftovers(const UserInstall& install) {
    // Every scratch name starts with a dot, the bundle's name and a dot.
    const std::string prefix = "." + install.bundle.filename().string() + ".";
    std::vector<fs::path> found;
    std::error_code error;
    // If the folder can't be opened, the error code keeps the constructor from throwing and the
    // loop runs zero times, giving an empty list.
    for (const auto& entry : fs::directory_iterator(install.folder, error)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
}

}  // namespace corvane
