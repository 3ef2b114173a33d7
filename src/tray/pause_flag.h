#pragma once
// The pause flag: while ~/.corvane/worker.pause exists the engine takes no new jobs.
#include <string>

namespace corvane::tray {

bool paused();
// Creates the flag when it is absent, deletes it when present. Errors leave it as it was.
void toggle_pause();
// The text of the menu item `pause` for the flag's state.
std::string pause_item_text(bool paused);

}  // namespace corvane::tray
