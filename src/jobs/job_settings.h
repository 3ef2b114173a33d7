#pragma once
// What the user chose about when jobs run and how much of the processor they take, with the
// choices each setting offers. The store keeps them (jobs/settings_store.h); the conditions table
// (jobs/conditions.h) names each pause's setting.
#include <chrono>
#include <optional>

#include "base/week_hours.h"

namespace corvane {

// The hours in which jobs may run. Working hours are Monday to Friday, 9:00 to 17:00 local time;
// outside them is evenings, nights and weekends. Custom hours are the windows the settings file
// gives (see jobs/settings_store.h).
enum class RunHours { AnyTime, AtNight, OutsideWorkingHours, Custom };

inline constexpr int IDLE_MINUTE_CHOICES[] = {1, 3, 10, 30};
// The shares of all processors the menu offers, from no limit down; 100 means no limit.
inline constexpr int PROCESSOR_LIMIT_CHOICES[] = {100, 75, 50, 25};

// Whether `value` is one of `choices`.
template <size_t N>
constexpr bool offered(const int (&choices)[N], int value) {
    for (int choice : choices)
        if (choice == value) return true;
    return false;
}

// The defaults are what a missing file means.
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

}  // namespace corvane
