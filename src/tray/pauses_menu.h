#pragma once
// The hours to run jobs in the submenu "When to run jobs" (a submenu of their own), and the words
// of the metered, game and hours pauses on the status line (their toggles are the job menu's).
// Main thread, except the texts.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace corvane::tray {

std::vector<MenuItemDefinition> pauses_items();
// Marks the items as the settings say.
void show_pauses(App& app, const JobSettings& settings);
// Handles a choice among these items; false for an id that is none of them.
bool handle_pauses_event(JobGate& gate, const std::string& id);

// Says once, in a notification and on standard error, that the custom hours are too many to use,
// when `too_many` turns true; `said` keeps whether it was. Main thread.
void tell_too_many_hours(App& app, bool too_many, bool& said);

// "22:00" when `until` is on the local date of `now`, else "Sat 09:00"; "" for nothing.
std::string until_text(std::optional<WallTime> until, WallTime now);
// The status line's words for these reasons ("Paused: a game is running"); "" for another.
std::string pauses_note(PauseReason reason, const std::string& until);

}  // namespace corvane::tray
