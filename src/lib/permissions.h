#pragma once
// The app's permission manifest, read from the command table (lib/router.h).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct Permission {
    std::string command;
    std::string allow;  // "allow-run-node"
    std::string deny;   // "deny-run-node"
};
// One allow/deny pair for each command.
std::vector<Permission> permission_manifest();

// command_allowed for an app whose studio is at `studio_origin`, the studio trusted while this
// user's program holds its port; for a bridge that checks before dispatch does.
std::function<bool(std::string_view window, std::string_view origin, std::string_view command)> page_access(
    std::string studio_origin);

}  // namespace corvane
