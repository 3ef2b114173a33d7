#pragma once
// The update thread: the engine sync after launch, then app update checks on the engine's nudge
// and at least every 15 minutes.
#include <chrono>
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
    std::function<bool()> script_running;          // whether a setup script holds the run slot
    // Whether an update that waited for a connection that is not metered may download now.
    std::function<bool()> held_update_may_go = [] { return false; };
};

// The wait after launch, the engine sync and the first check, which waits until the sync's
// script has released the run slot (a check skips itself while a script runs). When the slot
// stays taken for LAUNCH_CHECK_PATIENCE the regular schedule makes the first check instead.
// Answers the first `seen`.
double begin_updates(const UpdateLoop& loop);

inline constexpr std::chrono::seconds SLOT_POLL_INTERVAL{5};
inline constexpr std::chrono::minutes LAUNCH_CHECK_PATIENCE{10};

// One window: up to 30 polls 30 s apart, ended early by a nudge above `seen` or by a held
// update that may go, then a check.
// Answers the value of the last poll (`seen` when that poll had none), the next window's `seen`.
double run_window(const UpdateLoop& loop, double seen);

}  // namespace corvane::update
