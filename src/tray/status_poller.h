#pragma once
// The tray menu's status line, rewritten after each health request to the engine.
#include "app/app.h"

namespace corvane::tray {

// One poll: asks the engine's health, then on the main thread brings the pause flag up to date
// and sets the texts of `status` and `pause`.
void poll_status(App& app);

// Starts the poller thread (poll, sleep 3 s, for ever). Answers false if it could not start.
bool start_status_poller(App& app);

}  // namespace corvane::tray
