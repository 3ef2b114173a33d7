#pragma once
// The desktop around the app as far as deciding when jobs run: mains or battery power, the
// power-saver mode, the user's hand on keyboard and mouse, the connection and games. The app's
// policy is not here: these are only its sources (jobs/conditions.h).
// The toolkit's side lives in gtk/; tests give a fake.
//
// The sources a macOS backend would use: IOKit's HIDIdleTime (IOHIDSystem) for the time since the
// last input, IOPSCopyPowerSourcesInfo / IOPSGetProvidingPowerSourceType for battery power (with
// IOPSNotificationCreateRunLoopSource for changes), NSProcessInfo.isLowPowerModeEnabled with
// NSProcessInfoPowerStateDidChangeNotification for Low Power Mode.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// Each callback hears a state whenever it may have changed, on the main thread. Nothing means
// "cannot tell": the source is missing or failed, which the backend says once on standard error.
struct DesktopWatch {
    std::function<void(std::optional<bool> on_battery)> on_battery;
    std::function<void(std::optional<bool> enabled)> power_saver;
    // Active: there was keyboard or mouse input within the threshold given to watch_input.
    std::function<void(std::optional<bool> active)> user_active;
    // GLib's network monitor (NetworkManager's "yes" and "guess yes"). macOS: NWPathMonitor's
    // NWPath.isExpensive (cellular and personal hotspots), on the monitor's update handler.
    std::function<void(std::optional<bool> metered)> metered;
    // GameMode's ClientCount above zero on the session bus; no GameMode cannot tell. macOS: Game
    // Mode has no public signal, so that backend always answers "cannot tell".
    std::function<void(std::optional<bool> running)> game_running;
    // The computer woke from suspend (logind's PrepareForSleep(false)); the hours are looked at
    // again at once. macOS: NSWorkspaceDidWakeNotification.
    std::function<void()> resumed;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // Starts the power sources. Main thread, once.
    virtual void watch(DesktopWatch watch) = 0;
    // Starts, changes or (nothing) stops watching the user's input; idle means no input for
    // `threshold`. No source is asked while nothing is wanted.
    virtual void watch_input(std::optional<std::chrono::milliseconds> threshold) = 0;
};

// The desktop of the platform this program was built for.
std::unique_ptr<Desktop> make_platform_desktop();

}  // namespace corvane
