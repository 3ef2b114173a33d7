#include "lib/removal.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/user_install.h"
#include "base/child_process.h"
#include "base/text.h"

namespace corvane {
namespace {

// The bundle path travels as an argument ("$1"), never as part of the script text; so do the
// folder that goes last when empty ("$2") and the paths that go with the bundle (after it).
constexpr const char* REMOVAL_SCRIPT =
    R"(while kill -0 "$0" 2>/dev/null; do sleep 0.5; done; rm -rf "$1"; folder=$2; shift 2; rm -rf -- "$@"; )"
    R"(if [ -n "$folder" ]; then rmdir -- "$folder" 2>/dev/null; fi; true)";

// The folder that holds `path`, or nothing once the path has run out of parents ("/" and ""
// have none).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

// Three levels up from the executable: MacOS, Contents, the bundle.
Result<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
    std::optional<std::filesystem::path> folder = executable;
    for (int level = 0; level < 3 && folder; ++level) folder = parent_of(*folder);
    if (!folder) return Error{"no app bundle"};
    std::string name = folder->filename().string();
    bool is_bundle = is_valid_utf8(name) && folder->extension() == ".app";
    if (!is_bundle) return Error{"not an app bundle: " + utf8_lossy(folder->string())};
    return *folder;
}

// What the per-user installer made, when it did: its bundle, leftovers, launcher and icons.
std::vector<std::string> user_install_paths(const UserInstall& install) {
    std::vector<std::string> paths{install.bundle.string()};
    for (const auto& leftover : staging_leftovers(install)) paths.push_back(leftover.string());
    for (const auto& entry : install.desktop_entries) paths.push_back(entry.string());
    return paths;
}

}  // namespace

Result<void> start_bundle_removal(pid_t app_pid, const std::string& bundle, const std::vector<std::string>& others,
                                  const std::string& folder_if_empty) {
    std::vector<std::string> argv{"/bin/sh", "-c", REMOVAL_SCRIPT, std::to_string(app_pid), bundle, folder_if_empty};
    argv.insert(argv.end(), others.begin(), others.end());
    auto shell = spawn_child(argv, {.out = Stream::Inherit, .err = Stream::Inherit, .new_process_group = true});
    if (!shell) return Error{shell.error()};
    reap_when_done(shell.value().pid);
    return {};
}

Result<void> remove_app_and_quit(App& app) {
    auto executable = app.shell.executable_path();
    if (!executable || executable->empty()) return Error{"could not find the path of the running program"};
    auto bundle = bundle_of(*executable);
    if (!bundle) return Error{bundle.error()};

    // An absolute path can never be mistaken for an option of rm.
    std::error_code error;
    auto absolute = std::filesystem::absolute(bundle.value(), error);
    if (error) return Error{error.message()};
    // A per-user install goes with the running bundle, whether that is the installed one or not.
    std::vector<std::string> others;
    std::string folder;
    if (auto install = user_install(app.env)) {
        others = user_install_paths(*install);
        folder = install->folder.string();
    }
    if (auto started = start_bundle_removal(getpid(), absolute.string(), others, folder); !started) return started;
    app.shell.exit(0);
    return {};
}

}  // namespace corvane
