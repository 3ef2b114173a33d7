/*
 * Derives one allow/deny pair from each row of the command table, in the table's order;
 * underscores become hyphens in the pair, so run_node gives allow-run-node and deny-run-node.
 */
#include "lib/permissions.h"

#include <algorithm>

#include "lib/router.h"

namespace corvane {
namespace {

std::string dashed(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

}  // namespace

std::vector<Permission> permission_manifest() {
    std::vector<Permission> manifest;
    for (const auto& command : command_table())
        manifest.push_back(
            {std::string(command.name), "allow-" + dashed(command.name), "deny-" + dashed(command.name)});
    return manifest;
}

}  // namespace corvane
