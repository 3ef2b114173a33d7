#pragma once
// The engine's nudge: a number in its health report that it raises when the apps should look
// for an update now.
#include <optional>

#include "app/app.h"

namespace corvane::tray {

// "update_nudge" of GET /api/health (3-second limit) as a 64-bit float; no value when the
// engine does not answer with JSON, or the member is missing or not a number.
std::optional<double> update_nudge(App& app);

}  // namespace corvane::tray
