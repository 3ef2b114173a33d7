/*
 * Reads and changes the launch-at-login registration through the App, asking is_enabled() afresh
 * on each call instead of keeping a copy.
 */
#include "lib/app_commands.h"

#include "base/platform.h"

namespace corvane {

Result<bool> autostart(App& app, std::optional<bool> enable) {
    if (enable) {
        auto changed = *enable ? app.launch_at_login->enable() : app.launch_at_login->disable();
        if (!changed) return Error{changed.error()};
    }
    return app.launch_at_login->is_enabled();
}

nlohmann::json app_info(App& app) {
    auto enabled = app.launch_at_login->is_enabled();
    // A registration that cannot be read counts as off, since value() is only reached after ok().
    return {
        {"version", app.version},
        {"launch_at_login", enabled.ok() && enabled.value()},
        {"platform", platform::NAME},
        {"metered", app.metered.load()},
    };
}

}  // namespace corvane
