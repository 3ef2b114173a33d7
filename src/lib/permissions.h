#pragma once
// The app's permission manifest, read from the command table (lib/router.h).
#include <string>
#include <vector>

namespace corvane {

struct Permission {
    std::string command;
    std::string allow;  // "allow-run-node"
    std::string deny;   // "deny-run-node"
};
// One allow/deny pair for each command.
std::vector<Permission> permission_manifest();

}  // namespace corvane
