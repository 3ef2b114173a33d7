#include "lib/lifecycle.h"

#include "lib/startup.h"
#include "tray/routing.h"

namespace corvane {

bool on_window_event(App& app, const std::string& label, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    app.shell.hide(label);
    app.shell.set_activation_policy(ActivationPolicy::Accessory);
    return true;
}

void on_run_event(App& app, RunEvent event) {
    if (event == RunEvent::Reopen) tray::reopen(app);
}

void on_second_launch(App& app, const std::vector<std::string>& argv) {
    if (auto path = open_argument(argv))
        tray::open_main_at(app, *path);
    else
        tray::reopen(app);
}

std::optional<std::chrono::steady_clock::time_point> last_setup_run(App& app) {
    auto running = app.running.pid.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    if (running && running.value()) return std::chrono::steady_clock::now();
    auto ended = app.running.ended.with([](const auto& ended) { return ended; });
    return ended ? ended.value() : std::nullopt;
}

}  // namespace corvane
