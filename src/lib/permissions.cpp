#include "lib/permissions.h"

#include <algorithm>

#include "base/socket_owner.h"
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

std::function<bool(std::string_view, std::string_view, std::string_view)> page_access(std::string studio_origin) {
    return [studio_origin = std::move(studio_origin)](std::string_view window, std::string_view origin,
                                                      std::string_view command) {
        return command_allowed(window, origin, command, studio_origin,
                               [&studio_origin] { return served_by_this_user(studio_origin); });
    };
}

}  // namespace corvane
