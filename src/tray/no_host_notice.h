#pragma once
// An app started into the tray must never be invisible: when no tray host shows the item, the
// user is told once how to open the app instead, and the notice goes again when a host comes.
#include <chrono>

#include "app/app.h"
#include "base/i18n.h"

namespace corvane::tray {

// How long a start waits for a tray host: at login the panel may come up after the app.
inline constexpr std::chrono::seconds TRAY_HOST_WAIT{8};

inline constexpr const char* NO_HOST_TITLE = N_("Corvane is running");
inline constexpr const char* NO_HOST_BODY =
    N_("No system tray shows its icon. Open Corvane from the applications menu to show its window.");
// The notice's tag with the notification service, by which it is withdrawn.
inline constexpr const char* NO_HOST_TAG = "no-tray-host";

// Asks the shell whether a tray host shows the item; when none comes within TRAY_HOST_WAIT,
// shows one notification saying so.
void tell_if_no_tray_host(App& app);

// A tray host came: the notice is withdrawn if it shows, and not shown if it has not yet been.
// Main thread.
void withdraw_no_host_notice(App& app);

}  // namespace corvane::tray
