/*
 * Looks for the pause flag's file and words the menu item; a lookup that fails counts as not
 * paused.
 */
#include "tray/pause_flag.h"

#include <system_error>

#include "base/i18n.h"
#include "tray/engine_client.h"

namespace corvane::tray {

bool paused(const Env& env) {
    std::error_code error;
    return std::filesystem::exists(corv(env, "worker.pause"), error);
}

std::string pause_item_text(bool paused) {
    return paused ? tr("Resume new jobs") : tr("Pause new jobs");
}

}  // namespace corvane::tray
