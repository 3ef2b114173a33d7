#pragma once
// The window, run and second-launch handlers: closing only hides the window; activating the app
// again brings it back.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane {

// Answers true when the event is vetoed (every close request is).
bool on_window_event(App& app, const std::string& label, WindowEvent event);
void on_run_event(App& app, RunEvent event);
void on_second_launch(App& app, const std::vector<std::string>& argv);
// Now while a setup script runs, else when the last one ended; nothing when none ran (or the
// state cannot be read, which the caller takes as no reason to wait).
std::optional<std::chrono::steady_clock::time_point> last_setup_run(App& app);

}  // namespace corvane
