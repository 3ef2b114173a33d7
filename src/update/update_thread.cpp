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

}  // namespace

double begin_updates(const UpdateLoop& loop) {
    loop.clock.sleep_for(WAIT_AFTER_LAUNCH);
    loop.start_engine_sync();
    double seen = loop.nudge().value_or(0.0);
    loop.check();
    return seen;
}

double run_window(const UpdateLoop& loop, double seen) {
    double polled = seen;
    for (int poll = 0; poll < POLLS_PER_WINDOW; ++poll) {
        loop.clock.sleep_for(POLL_INTERVAL);
        polled = loop.nudge().value_or(seen);
        if (polled > seen) break;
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
            try {
                (void)check(app, /*manual=*/false);
            } catch (...) {
                // Automatic checks fail quietly; the next window checks again.
            }
        },
        [&app] { start_thread([&app] { sync_engine(app); }); },
    };
    start_thread([loop] {
        double seen = begin_updates(loop);
        for (;;) seen = run_window(loop, seen);
    });
}

}  // namespace corvane::update
