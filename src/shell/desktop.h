#pragma once
// The desktop around the app as far as deciding when jobs run: mains or battery power, the
// power-saver mode, the user's hand on keyboard and mouse, and where the app keeps its settings.
// The toolkit's side lives in gtk/; tests give a fake.
//
// The sources a macOS backend would use: IOKit's HIDIdleTime (IOHIDSystem) for the time since the
// last input, IOPSCopyPowerSourcesInfo / IOPSGetProvidingPowerSourceType for battery power (with
// IOPSNotificationCreateRunLoopSource for changes), NSProcessInfo.isLowPowerModeEnabled with
// NSProcessInfoPowerStateDidChangeNotification for Low Power Mode, and NSUserDefaults for settings.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/week_hours.h"

namespace corvane {

// The hours in which jobs may run. Working hours are Monday to Friday, 9:00 to 17:00 local time;
// outside them is evenings, nights and weekends. Custom hours are the windows the settings file
// gives (see gtk/settings_file.h).
enum class RunHours { AnyTime, AtNight, OutsideWorkingHours, Custom };

// What the user chose about when jobs run; the defaults are what a missing file means.
struct JobSettings {
    bool pause_on_battery = true;
    bool pause_in_power_saver = true;
    bool pause_while_in_use = false;
    int idle_minutes = 3;  // one of IDLE_MINUTE_CHOICES
    // The end of a snooze, kept as a time of day so that it outlives a restart of the computer.
    std::optional<std::chrono::system_clock::time_point> snooze_until;
    int processor_limit = 100;  // percent of all processors, one of PROCESSOR_LIMIT_CHOICES
    bool slow_down_when_hot = true;
    // Pause on a metered connection; automatic downloads wait for an unmetered one too.
    bool pause_on_metered = true;
    bool pause_while_gaming = true;
    RunHours hours = RunHours::AnyTime;
    WeekHours custom_hours;  // RunHours::Custom's windows; kept while another choice is made

    bool operator==(const JobSettings&) const = default;
};

inline constexpr int IDLE_MINUTE_CHOICES[] = {1, 3, 10, 30};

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

    // The stored settings; the defaults when there are none or they cannot be read.
    virtual JobSettings load_settings() = 0;
    // Replaces the stored settings in one step. Answers the error, if any.
    virtual std::optional<std::string> save_settings(const JobSettings& settings) = 0;
};

// The desktop of the platform this program was built for.
std::unique_ptr<Desktop> make_platform_desktop();

}  // namespace corvane
