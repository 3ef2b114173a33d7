#pragma once
// The update thread: the engine sync after launch, then app update checks on the engine's nudge
// and at least every 15 minutes.
#include "lib/app.h"

namespace corvane::update {

// Starts the update thread and returns at once.
void start(App& app);

}  // namespace corvane::update
