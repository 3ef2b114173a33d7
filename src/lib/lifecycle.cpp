#include "lib/lifecycle.h"

#include <chrono>

#include "lib/close_without_tray.h"
#include "lib/startup.h"
#include "tray/no_host_notice.h"
#include "tray/routing.h"

namespace corvane {

bool on_window_event(App& app, const std::string& label, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    app.shell.check_tray_host(std::chrono::milliseconds(0), [&app, label](bool shown) {
        if (!shown) {
            close_without_tray(app, label);
            return;
        }
        app.shell.hide(label);
        app.shell.set_activation_policy(ActivationPolicy::Accessory);
    });
    return true;
}

void on_run_event(App& app, RunEvent event) {
    if (event == RunEvent::Reopen) tray::reopen(app);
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

std::optional<std::chrono::steady_clock::time_point> last_setup_run(App& app) {
    auto running = app.running.pid.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    if (running && running.value()) return std::chrono::steady_clock::now();
    auto ended = app.running.ended.with([](const auto& ended) { return ended; });
    return ended ? ended.value() : std::nullopt;
}

}  // namespace corvane
