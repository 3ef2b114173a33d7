#pragma once
// The tray menu's status line, assembled here alone: the engine's state, then why new jobs are
// paused (the conditions table's words), then cooling's limit and an update that waits.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/held_downloads.h"
#include "jobs/conditions.h"
#include "jobs/job_gate.h"
#include "jobs/processor_gate.h"

namespace corvane::tray {

// The whole line: status_text for the engine's answer and the gate's reason, then cooling_note and
// held_downloads_note.
std::string status_line(const std::optional<nlohmann::json>& health, bool port_taken, JobGate& gate,
                        const ProcessorGate& limit, const HeldDownloads& held, WallTime now);

// "Corvane: engine not running", "Corvane: ready" or "Corvane: <tool> · <n>%", or, when another
// user's program holds the engine's port, "Corvane: " + PORT_TAKEN; followed by pause_note.
std::string status_text(const std::optional<nlohmann::json>& health, PauseReason reason,
                        std::optional<std::chrono::seconds> snooze_left = std::nullopt, bool port_taken = false,
                        const std::string& until = "");

// What the status line adds for a reason: "" when jobs run, " · new jobs paused" for the user's
// pause, else " · " and the reason ("Paused: on battery", "Paused for 2 h 13 min"). `until` is
// when the chosen hours let jobs run again, as until_text gives it.
std::string pause_note(PauseReason reason, std::optional<std::chrono::seconds> snooze_left,
                       const std::string& until = "");

// "2 h 13 min", "45 min", "3 h": a snooze's time left, counted in whole minutes rounded up.
std::string time_left_text(std::chrono::seconds left);

// "22:00" when `until` is on the local date of `now`, else "Sat 09:00"; "" for nothing.
std::string until_text(std::optional<WallTime> until, WallTime now);

// " · Cooling down: limited to 50 %" while cooling holds the limit below the user's own, else "".
std::string cooling_note(bool cooling_down, int limit);

// " · Update waits for a connection that is not metered" while an update's download waits for
// that; else empty.
std::string held_downloads_note(const HeldDownloads& held);

}  // namespace corvane::tray
