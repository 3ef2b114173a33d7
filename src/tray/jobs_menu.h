#pragma once
// The menu's side of when jobs run: the submenu "When to run jobs", the pause switch's text and
// the note on the status line that says why new jobs are paused.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace corvane::tray {

// The items of the submenu, in order.
std::vector<MenuItemDefinition> when_to_run_items();

// "2 h 13 min", "45 min", "3 h": a snooze's time left, counted in whole minutes rounded up.
std::string time_left_text(std::chrono::seconds left);
// What the status line adds for a reason: "" when jobs run, " · new jobs paused" for the user's
// pause, else " · " and the reason ("Paused: on battery", "Paused for 2 h 13 min"). `until` is
// when the chosen hours let jobs run again, as until_text gives it.
std::string pause_note(PauseReason reason, std::optional<std::chrono::seconds> snooze_left,
                       const std::string& until = "");

// The gate of this app, made and started on first use with the engine home's pause flag.
JobGate& jobs(App& app);
// Handles a choice from the submenu or the pause switch; false for an id that is none of them.
bool handle_jobs_event(App& app, const std::string& id);

}  // namespace corvane::tray
