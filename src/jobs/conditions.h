#pragma once
// The conditions that pause new jobs, one row each: everything the app says or stores about a
// condition stands in its row, and the policy, the pause flag, the settings file, the menus and
// the status line are built from the table. Adding a condition means a row and its source.
#include <functional>
#include <optional>

#include "base/i18n.h"
#include "jobs/job_settings.h"
#include "shell/desktop.h"

namespace corvane {

// The conditions a policy pauses for, in the order they are named when several hold.
enum class Condition { OnBattery, PowerSaver, InUse, Hot, Metered, Game, Hours };

// Why new jobs are paused: the user's own pause, a snooze, or the first condition that holds.
enum class PauseReason { None, Manual, Snooze, OnBattery, PowerSaver, InUse, Hot, Metered, Gaming, OutsideHours };

// Where a condition's switch sits in the submenu "When to run jobs".
enum class SwitchPlace { Pauses, ProcessorUse, HoursChoice };

using DesktopSource = std::function<void(std::optional<bool>)> DesktopWatch::*;

struct ConditionRow {
    Condition condition;
    PauseReason reason;
    // The setting that turns the policy on and its key in settings.ini's [jobs] group. The hours
    // have a choice of their own instead (`hours`, with `custom-hours`): no switch.
    bool JobSettings::*setting;
    const char* key;
    // The switch's item in the menus, and its label (the hours': their submenu's).
    const char* menu_id;
    const char* menu_label;
    SwitchPlace place;
    // What the pause flag tells the engine, after "paused while ".
    const char* flag_text;
    // What the status line says while it pauses new jobs.
    const char* status;
    // The desktop's source that says whether it holds; none for heat (cooling's word, from the
    // sensors) and the hours (the clock's).
    DesktopSource source;
};

inline constexpr ConditionRow CONDITIONS[] = {
    {Condition::OnBattery, PauseReason::OnBattery, &JobSettings::pause_on_battery, "pause-on-battery", "policy_battery",
     N_("Pause while on battery"), SwitchPlace::Pauses, "on battery", N_("Paused: on battery"),
     &DesktopWatch::on_battery},
    {Condition::PowerSaver, PauseReason::PowerSaver, &JobSettings::pause_in_power_saver, "pause-in-power-saver",
     "policy_power_saver", N_("Pause in power-saver mode"), SwitchPlace::Pauses, "power saver is on",
     N_("Paused: power saver is on"), &DesktopWatch::power_saver},
    {Condition::InUse, PauseReason::InUse, &JobSettings::pause_while_in_use, "pause-while-in-use", "policy_in_use",
     N_("Pause while this computer is in use"), SwitchPlace::Pauses, "you are using this computer",
     N_("Paused: you are using this computer"), &DesktopWatch::user_active},
    {Condition::Hot, PauseReason::Hot, &JobSettings::slow_down_when_hot, "slow-down-when-hot", "cool_when_hot",
     N_("Slow down when the computer runs hot"), SwitchPlace::ProcessorUse, "the computer runs hot",
     N_("Paused: the computer runs hot"), nullptr},
    {Condition::Metered, PauseReason::Metered, &JobSettings::pause_on_metered, "pause-on-metered", "policy_metered",
     N_("Pause on metered connections"), SwitchPlace::Pauses, "on a metered connection",
     N_("Paused: on a metered connection"), &DesktopWatch::metered},
    {Condition::Game, PauseReason::Gaming, &JobSettings::pause_while_gaming, "pause-while-gaming", "policy_game",
     N_("Pause while a game runs"), SwitchPlace::Pauses, "a game runs", N_("Paused: a game is running"),
     &DesktopWatch::game_running},
    {Condition::Hours, PauseReason::OutsideHours, nullptr, "hours", "hours", N_("Hours to run jobs"),
     SwitchPlace::HoursChoice, "outside the chosen hours", N_("Paused: outside the chosen hours"), nullptr},
};

const ConditionRow& row_of(Condition condition);
// The row of a condition's reason; nothing for None, Manual and Snooze.
const ConditionRow* row_of(PauseReason reason);

// Whether the settings turn on the policy of `condition`.
bool policy_on(const JobSettings& settings, Condition condition);

}  // namespace corvane
