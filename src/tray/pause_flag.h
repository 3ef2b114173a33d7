#pragma once
// The pause flag: while ~/.corvane/worker.pause exists the engine takes no new jobs.
#include <string>

#include "base/env.h"

namespace corvane::tray {

// Whether the flag exists. The job gate (jobs/job_gate.h) is the one that writes it.
bool paused(const Env& env);
// The text of the menu item `pause` for the flag's state.
std::string pause_item_text(bool paused);

}  // namespace corvane::tray
