#pragma once
// The window, run and second-launch handlers: closing only hides the window; activating the app
// again brings it back.
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane {

// Answers true when the event is vetoed (every close request is).
bool on_window_event(App& app, const std::string& label, WindowEvent event);
void on_run_event(App& app, RunEvent event);
void on_second_launch(App& app, const std::vector<std::string>& argv);

}  // namespace corvane
