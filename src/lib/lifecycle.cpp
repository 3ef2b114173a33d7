#include "lib/lifecycle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "lib/close_without_tray.h"
#include "lib/startup.h"
#include "tray/no_host_notice.h"
#include "tray/routing.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds WINDOW_RELEASE_GRACE = std::chrono::minutes(5);
// While a run goes on, the release is asked again this often.
constexpr milliseconds RELEASE_RECHECK = std::chrono::seconds(30);

milliseconds release_grace(const App& app) {
    return std::min(app.env.window_release_grace.value_or(WINDOW_RELEASE_GRACE), WINDOW_RELEASE_GRACE);
}

void release_when_due(App& app, std::uint64_t armed);

// A worker sleeps on the app's clock and hands back to the main thread; the hidden app wakes for
// nothing else.
void sleep_towards_release(App& app, std::uint64_t armed, milliseconds after) {
    bool spawned = app.pool.spawn([&app, armed, after] {
        app.clock.sleep_for(after);
        app.shell.post([&app, armed] { release_when_due(app, armed); });
    });
    if (!spawned) app.window_release.sleeping = false;
}

// One worker at a time sleeps towards the release: one armed again while it sleeps is due later
// than the worker wakes, which then sleeps on for the rest.
void arm_release(App& app, milliseconds after) {
    auto& release = app.window_release;
    release.pending = true;
    release.due = std::chrono::steady_clock::now() + after;
    ++release.armed;
    if (release.sleeping) return;
    release.sleeping = true;
    sleep_towards_release(app, release.armed, after);
}

void release_when_due(App& app, std::uint64_t armed) {
    auto& release = app.window_release;
    if (!release.pending) {
        release.sleeping = false;
        return;
    }
    auto grace = release_grace(app);
    if (armed != release.armed) {
        auto left = std::chrono::ceil<milliseconds>(release.due - std::chrono::steady_clock::now());
        sleep_towards_release(app, release.armed, std::clamp(left, milliseconds(1), grace));
        return;
    }
    release.pending = false;
    release.sleeping = false;
    if (auto last_run = last_setup_run(app)) {
        auto since = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - *last_run);
        if (since < grace) {
            arm_release(app, std::clamp(grace - since, milliseconds(1), RELEASE_RECHECK));
            return;
        }
    }
    app.shell.release_window();
}

}  // namespace

void on_window_shown(App& app, bool shown) {
    // A worker still asleep finds nothing pending when it wakes.
    if (shown)
        app.window_release.pending = false;
    else
        arm_release(app, release_grace(app));
}

bool on_window_event(App& app, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    app.shell.check_tray_host(std::chrono::milliseconds(0), [&app](bool shown) {
        if (!shown) {
            close_without_tray(app);
            return;
        }
        app.shell.hide();
        app.shell.set_activation_policy(ActivationPolicy::Accessory);
    });
    return true;
}

void on_run_event(App& app, RunEvent event) {
    // A policy's pause ends with the app, which alone would lift it; the user's own pause and a
    // snooze stay, and the next start takes them up again.
    if (event == RunEvent::ExitRequested && app.jobs) app.jobs->quit();
    if (event == RunEvent::ExitRequested && app.processor) app.processor->quit();
}

void on_second_launch(App& app, const std::vector<std::string>& argv) {
    if (auto path = open_argument(argv))
        tray::open_main_at(app, *path);
    else
        tray::reopen(app);
}

void on_tray_host_changed(App& app, bool shown) {
    if (shown) tray::withdraw_no_host_notice(app);
}

void on_bundle_replaced(App& app, const std::string& program) {
    if (app.restarting.exchange(true)) return;
    // A script of the old bundle is not cut short: the restart waits until the slot is free.
    app.pool.spawn([&app, program] {
        for (;;) {
            auto running =
                app.running.pid.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
            if (running && !running.value()) break;
            app.clock.sleep_for(RUN_END_LOOK_INTERVAL);
        }
        app.shell.restart_shown(program);
    });
}

std::optional<std::chrono::steady_clock::time_point> last_setup_run(App& app) {
    auto running = app.running.changing.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    if (running && running.value()) return std::chrono::steady_clock::now();
    auto ended = app.running.ended.with([](const auto& ended) { return ended; });
    return ended ? ended.value() : std::nullopt;
}

}  // namespace corvane
