#pragma once
// The app's permission manifest and who may call which page command.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace corvane {

// Decides whether a page of `origin` in window `window` may call `command` at all.
using AccessCheck = std::function<bool(std::string_view window, std::string_view origin, std::string_view command)>;

// The ten page commands, by name.
const std::vector<std::string>& command_names();

struct Permission {
    std::string command;
    std::string allow;  // "allow-run-node"
    std::string deny;   // "deny-run-node"
};
// One allow/deny pair for each command.
std::vector<Permission> permission_manifest();

// Only the main window may call commands: the built-in pages all ten, the studio (pages of
// `studio_origin`) all but open_studio, any other origin none. Names that are not commands pass
// from the two known origins, so that the router can decline them. The studio's grants hold only
// while `studio_is_this_users` answers true: while the engine is stopped, another user's program
// may be what answers at its address.
bool command_allowed(std::string_view window, std::string_view origin, std::string_view command,
                     std::string_view studio_origin, const std::function<bool()>& studio_is_this_users);

// The bridge's access check for an app whose studio is at `studio_origin`: command_allowed, the
// studio trusted while this user's program holds its port (read from the kernel's socket tables,
// which never block, so it may run on the main thread).
AccessCheck page_access(std::string studio_origin);

}  // namespace corvane
