#pragma once
// Closing the window when no tray host shows the item: a hidden app would be out of reach, with
// no way to open or quit it, so the app quits; during a setup run it waits for the run to end.
#include <chrono>
#include <string>

#include "app/app.h"
#include "base/i18n.h"

namespace corvane {

inline constexpr const char* RUN_GOES_ON_TITLE = N_("Corvane quits when setup is done");
inline constexpr const char* RUN_GOES_ON_BODY =
    N_("No system tray shows Corvane's icon, so the app goes on in the background until the current "
       "setup step ends, then quits. Open Corvane from the applications menu to see it.");

// How often the slot is looked at while the app waits for a run to end.
inline constexpr std::chrono::seconds RUN_END_LOOK_INTERVAL{1};

// Main thread. Quits, or, while a setup script runs, hides the window, tells the user once per
// run and quits when the run ends, unless the window shows again or a tray host comes first.
void close_without_tray(App& app);

}  // namespace corvane
