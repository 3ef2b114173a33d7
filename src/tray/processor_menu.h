#pragma once
// The menu's side of how much of the processor the engine may take: the nested submenu
// "Processor use" of "When to run jobs" (the limit's radio group, the line that says why no limit
// can apply, and cooling's switch), and the status line's note while cooling holds the limit down.
#include <string>
#include <vector>

#include "app/app.h"

namespace corvane::tray {

// The submenu's entry, with its items.
MenuItemDefinition processor_use_menu();

// What the status line adds: " · Cooling down: limited to 50 %" while cooling holds the limit
// below the user's own, else "".
std::string cooling_note(bool cooling_down, int limit);

// The gate of this app, made and started on first use.
ProcessorGate& processor(App& app);
// Handles a choice from the submenu; false for an id that is none of its items.
bool handle_processor_event(App& app, const std::string& id);

}  // namespace corvane::tray
