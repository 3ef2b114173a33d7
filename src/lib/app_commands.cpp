#include "lib/app_commands.h"

#include "base/i18n.h"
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
    // The page takes its texts in the language of the app's catalog (i18n/LANGUAGE.js).
    return {
        {"version", app.version},
        {"launch_at_login", enabled.ok() && enabled.value()},
        {"platform", platform::NAME},
        {"metered", app.metered.load()},
        {"language", translation_language()},
    };
}

}  // namespace corvane
