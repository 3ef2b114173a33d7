#pragma once
// The window, run, second-launch and tray-host handlers: closing hides the window when a tray
// host shows the item (otherwise see close_without_tray.h); activating the app brings it back.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane {

// Answers true when the event is vetoed (every close request is).
bool on_window_event(App& app, WindowEvent event);
void on_run_event(App& app, RunEvent event);
void on_second_launch(App& app, const std::vector<std::string>& argv);
// The main window was shown or hidden. Main thread. A window hidden for the whole grace (five
// minutes, or the shorter env.window_release_grace) lets its process go, and with it WebKit's:
// they are most of the app's memory, and the next show starts them again and routes as usual.
// Not while a setup run goes on, nor within the grace after one ended: the page still has steps of
// its own after an install (launch at login, the studio).
void on_window_shown(App& app, bool shown);
// A tray host came or went. Main thread.
void on_tray_host_changed(App& app, bool shown);

// The bundle was replaced under this process, so its window program is another version's: the
// app restarts into `program` (the new bundle's), showing its window, once no setup script runs.
void on_bundle_replaced(App& app, const std::string& program);

// Now while a setup run that changes something goes on, else when the last one ended; nothing when none ran (or the
// state cannot be read, which the caller takes as no reason to wait).
std::optional<std::chrono::steady_clock::time_point> last_setup_run(App& app);

}  // namespace corvane
