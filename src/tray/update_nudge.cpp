/*
 * Asks for the engine's health once per call and keeps nothing between calls; integers and floats
 * both count as a number here.
 */
#include "tray/update_nudge.h"

#include <chrono>

#include "tray/engine_client.h"

namespace corvane::tray {

std::optional<double> update_nudge(App& app) {
    auto health = api_get(app.env, app.engine_base, "/api/health", std::chrono::seconds(3));
    if (!health || !health->is_object()) return std::nullopt;
    auto nudge = health->find("update_nudge");
    if (nudge == health->end() || !nudge->is_number()) return std::nullopt;
    return nudge->get<double>();
}

}  // namespace corvane::tray
