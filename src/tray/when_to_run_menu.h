#pragma once
// The submenu "When to run jobs", in the tray menu and the window's own menu alike: a switch for
// each condition of the conditions table, the hours, the in-use minutes, the snoozes and
// "Processor use" (the limit, the line that says why none can apply, and cooling's switch). Built,
// marked and handled here from the table. Main thread, except building the items.
#include <optional>
#include <string>

#include "app/app.h"

namespace corvane::tray {

// The submenu's entry, with its items in order.
MenuItemDefinition when_to_run_menu();

// What the submenu and the pause switch show; the toolkit is asked only when it changes.
struct WhenToRunShown {
    PauseReason reason = PauseReason::None;
    JobSettings settings;
    std::string time_left;              // a snooze's, or "" when none runs
    std::optional<std::string> cannot;  // why no processor limit can apply
    bool operator==(const WhenToRunShown&) const = default;
};
void show_when_to_run(App& app, const WhenToRunShown& shown);

// Handles a choice from the submenu or the pause switch; false for an id that is none of them.
bool handle_when_to_run_event(App& app, const std::string& id);

}  // namespace corvane::tray
