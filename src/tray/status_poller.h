#pragma once
// The tray menu's status line, rewritten after each health request to the engine.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace corvane::tray {

// "Corvane: engine not running", "Corvane: ready" or "Corvane: <tool> · <n>%", or, when another
// user's program holds the engine's port, "Corvane: " + PORT_TAKEN; followed by why new jobs are
// paused (" · new jobs paused" for the user's own pause, " · Paused: on battery", ...).
std::string status_text(const std::optional<nlohmann::json>& health, PauseReason reason,
                        std::optional<std::chrono::seconds> snooze_left = std::nullopt, bool port_taken = false,
                        const std::string& until = "");

// " · Update waits for a connection that is not metered" while an update's download waits for
// that; else empty.
std::string held_downloads_note(const HeldDownloads& held);

// One poll: asks the engine's health, then on the main thread brings the pause flag up to date
// and sets the texts of `status` and `pause`.
void poll_status(App& app);

// Starts the poller thread (poll, sleep 3 s, for ever). Answers false if it could not start.
bool start_status_poller(App& app);

}  // namespace corvane::tray
