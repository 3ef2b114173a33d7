#include "lib/removal.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/child_process.h"
#include "base/text.h"
#include "lib/desktop_entries.h"

namespace corvane {
namespace {

// The bundle path travels as an argument ("$1"), never as part of the script text; so do the
// files that go with it (the arguments after it).
constexpr const char* REMOVAL_SCRIPT =
    R"(while kill -0 "$0" 2>/dev/null; do sleep 0.5; done; rm -rf "$1"; shift; rm -f -- "$@")";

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

}  // namespace

Result<void> start_bundle_removal(pid_t app_pid, const std::string& bundle, const std::vector<std::string>& files) {
    std::vector<std::string> argv{"/bin/sh", "-c", REMOVAL_SCRIPT, std::to_string(app_pid), bundle};
    argv.insert(argv.end(), files.begin(), files.end());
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
    // The launcher and icons of a per-user install go with the bundle.
    std::vector<std::string> entries;
    for (const auto& entry : installed_desktop_entries()) entries.push_back(entry.string());
    if (auto started = start_bundle_removal(getpid(), absolute.string(), entries); !started) return started;
    app.shell.exit(0);
    return {};
}

}  // namespace corvane
