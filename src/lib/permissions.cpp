#include "lib/permissions.h"

#include <algorithm>

#include "app/app.h"
#include "app/builtin_pages.h"
#include "base/socket_owner.h"

namespace corvane {
namespace {

std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = {
        "app_info",   "autostart",   "cancel_node", "check_updates",       "node_state",
        "open_setup", "open_studio", "read_logs",   "remove_app_and_quit", "run_node",
    };
    return names;
}

std::vector<Permission> permission_manifest() {
    std::vector<Permission> manifest;
    for (const auto& name : command_names())
        manifest.push_back({name, "allow-" + dashed(name), "deny-" + dashed(name)});
    return manifest;
}

bool command_allowed(std::string_view window, std::string_view origin, std::string_view command,
                     std::string_view studio_origin, const std::function<bool()>& studio_is_this_users) {
    if (window != MAIN_WINDOW) return false;
    if (origin == BUILTIN_ORIGIN) return true;
    if (origin == studio_origin) return command != "open_studio" && studio_is_this_users();
    return false;
}

AccessCheck page_access(std::string studio_origin) {
    return [studio_origin = std::move(studio_origin)](std::string_view window, std::string_view origin,
                                                      std::string_view command) {
        return command_allowed(window, origin, command, studio_origin,
                               [&studio_origin] { return served_by_this_user(studio_origin); });
    };
}

}  // namespace corvane
