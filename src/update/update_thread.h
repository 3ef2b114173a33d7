#pragma once
// The update thread: the engine sync after launch, then app update checks on the engine's nudge
// and at least every 15 minutes.
#include <functional>
#include <optional>

#include "app/app.h"

namespace corvane::update {

// Starts the update thread and returns at once.
void start(App& app);

// What the update thread does, with its parts replaceable so tests can drive it over a fake clock.
struct UpdateLoop {
    Clock& clock;
    std::function<std::optional<double>()> nudge;  // the engine's nudge value, if it answers
    std::function<void()> check;                   // one automatic app update check
    std::function<void()> start_engine_sync;       // starts the sync and returns at once
};

// The wait after launch, the engine sync and the first check. Answers the first `seen`.
double begin_updates(const UpdateLoop& loop);

// One window: up to 30 polls 30 s apart, ended early by a nudge above `seen`, then a check.
// Answers the value of the last poll (`seen` when that poll had none), the next window's `seen`.
double run_window(const UpdateLoop& loop, double seen);

}  // namespace corvane::update
