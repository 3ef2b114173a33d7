#include "update/update_thread.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "tray/update_nudge.h"
#include "update/check.h"
#include "update/engine_sync.h"

namespace corvane::update {
namespace {

constexpr auto WAIT_AFTER_LAUNCH = std::chrono::seconds(15);
constexpr auto POLL_INTERVAL = std::chrono::seconds(30);
constexpr int POLLS_PER_WINDOW = 30;

// A thread that cannot be made (no resources left) means no updates until the next launch.
template <class F>
void start_thread(F body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
    }
}

// Polls the run slot until it is free, at most LAUNCH_CHECK_PATIENCE. The first look comes one
// interval after the sync was started, so its script has claimed the slot by then.
bool wait_for_free_slot(const UpdateLoop& loop) {
    for (auto waited = std::chrono::seconds(0); waited < LAUNCH_CHECK_PATIENCE; waited += SLOT_POLL_INTERVAL) {
        loop.clock.sleep_for(SLOT_POLL_INTERVAL);
        if (!loop.script_running()) return true;
    }
    return false;
}

}  // namespace

double begin_updates(const UpdateLoop& loop) {
    loop.clock.sleep_for(WAIT_AFTER_LAUNCH);
    loop.start_engine_sync();
    double seen = loop.nudge().value_or(0.0);
    if (wait_for_free_slot(loop)) loop.check();
    return seen;
}

double run_window(const UpdateLoop& loop, double seen) {
    double polled = seen;
    for (int poll = 0; poll < POLLS_PER_WINDOW; ++poll) {
        loop.clock.sleep_for(POLL_INTERVAL);
        polled = loop.nudge().value_or(seen);
        if (polled > seen || loop.held_update_may_go()) break;
    }
    loop.check();
    return polled;
}

void start(App& app) {
    // The app handle lives as long as the process; these threads end with it.
    UpdateLoop loop{
        app.clock,
        [&app] { return tray::update_nudge(app); },
        [&app] {
            // Also on a metered connection: a manifest is a few KB, and an update found there
            // is announced and left for a later check.
            try {
                (void)check(app);
            } catch (...) {
                // Automatic checks fail quietly; the next window checks again.
            }
        },
        [&app] { start_thread([&app] { sync_engine(app); }); },
        [&app] {
            auto running = app.running.pid.with([](std::optional<std::uint32_t>& pid) { return pid.has_value(); });
            return !running || running.value();  // a broken lock: no check could run either
        },
        [&app] { return app.held_downloads.app_update_held() && !app.downloads_wait.load(); },
    };
    start_thread([&app, loop] {
        tidy_installs(app);
        double seen = begin_updates(loop);
        for (;;) seen = run_window(loop, seen);
    });
}

}  // namespace corvane::update
