/*
 * Builds the items that say when jobs run, keeps them in step with the job gate and turns choices
 * into calls on it. when_to_run_items lays the items out with the marks of default settings. jobs
 * makes the gate and sets its changed callback, which gathers a Shown and hands it to show when it
 * differs from the last one. handle_jobs_event marks nothing itself: it calls the gate, and show
 * sets the marks from the gate's settings.
 */
#include "tray/jobs_menu.h"

#include <memory>

#include "base/i18n.h"
#include "tray/engine_client.h"
#include "tray/pause_flag.h"
#include "tray/pauses_menu.h"

namespace corvane::tray {
namespace {

struct Snooze {
    const char* id;
    const char* text;
    std::chrono::minutes length;
};
// Building the submenu and handling a choice both walk this table, so a row added here is offered
// and understood.
constexpr Snooze SNOOZES[] = {
    {"snooze_1h", N_("Pause for 1 hour"), std::chrono::hours(1)},
    {"snooze_3h", N_("Pause for 3 hours"), std::chrono::hours(3)},
    {"snooze_8h", N_("Pause for 8 hours"), std::chrono::hours(8)},
};

struct Policy {
    const char* id;
    const char* text;
    Condition condition;
};
// Building, marking and handling all walk this table; the condition is what ties an item to its
// setting in JobSettings.
constexpr Policy POLICIES[] = {
    {"policy_battery", N_("Pause while on battery"), Condition::OnBattery},
    {"policy_power_saver", N_("Pause in power-saver mode"), Condition::PowerSaver},
    {"policy_in_use", N_("Pause while this computer is in use"), Condition::InUse},
    {"policy_metered", N_("Pause on metered connections"), Condition::Metered},
    {"policy_game", N_("Pause while a game runs"), Condition::Game},
};

// The id is derived from the number, so the places that build, mark and match an item agree: 5
// gives "idle_5".
std::string idle_id(int minutes) {
    return "idle_" + std::to_string(minutes);
}

// tr_n picks the plural form for the number, and format_text then fills in the number as the
// locale writes it.
std::string idle_text(int minutes) {
    return format_text(tr_n("%d minute", "%d minutes", minutes), {locale_number(minutes)});
}

// What the menu shows of the gate; the toolkit is asked only when it changes.
struct Shown {
    PauseReason reason = PauseReason::None;
    JobSettings settings;
    // Kept as text, not seconds: a snooze going from 2,690 s to 2,670 s reads "45 min" both times,
    // so the two compare equal and the menu is left alone.
    std::string time_left;
    bool operator==(const Shown&) const = default;
};

void show(App& app, const Shown& shown) {
    app.shell.set_menu_text("pause", pause_item_text(shown.reason != PauseReason::None));
    for (const auto& policy : POLICIES)
        app.shell.set_menu_checked(policy.id, policy_on(shown.settings, policy.condition));
    for (int minutes : IDLE_MINUTE_CHOICES) {
        app.shell.set_menu_checked(idle_id(minutes), shown.settings.idle_minutes == minutes);
        // The idle time matters just for the pause while in use, so its choices are greyed out
        // when that policy is off.
        app.shell.set_menu_enabled(idle_id(minutes), shown.settings.pause_while_in_use);
    }
    show_pauses(app, shown.settings);
    app.shell.set_menu_visible("snooze_left", !shown.time_left.empty());
    if (!shown.time_left.empty())
        app.shell.set_menu_text("snooze_left", format_text(tr("Paused for %s"), {shown.time_left}));
}

}  // namespace

std::vector<MenuItemDefinition> when_to_run_items() {
    std::vector<MenuItemDefinition> items;
    // The gate's real settings are not asked for here; its changed callback brings the marks up to
    // date.
    JobSettings defaults;
    for (const auto& policy : POLICIES) {
        MenuItemDefinition item{policy.id, tr(policy.text)};
        item.toggle = MenuToggle::Check;
        item.checked = policy_on(defaults, policy.condition);
        items.push_back(item);
    }
    for (auto& item : pauses_items()) items.push_back(std::move(item));
    items.push_back({"", "", false, true});
    items.push_back({"idle_label", tr("In use until idle for"), false});
    for (int minutes : IDLE_MINUTE_CHOICES) {
        MenuItemDefinition item{idle_id(minutes), idle_text(minutes), defaults.pause_while_in_use};
        item.toggle = MenuToggle::Radio;
        item.checked = minutes == defaults.idle_minutes;
        items.push_back(item);
    }
    items.push_back({"", "", false, true});
    // Starts hidden; show reveals it and fills in the time while a snooze has time left.
    MenuItemDefinition left{"snooze_left", tr("Paused for"), false};
    left.visible = false;
    items.push_back(left);
    for (const auto& snooze : SNOOZES) items.push_back({snooze.id, tr(snooze.text)});
    items.push_back({"resume", tr("Resume now")});
    return items;
}

std::string time_left_text(std::chrono::seconds left) {
    // Rounded up to whole minutes before the split into hours: 7,930 s is 132.2 minutes, so 133,
    // which gives 2 h 13 min. 10,800 s is 180 minutes and reads "3 h".
    auto minutes = std::chrono::ceil<std::chrono::minutes>(left).count();
    // A snooze at or past its end would give 0 or less; it reads "1 min" instead.
    if (minutes < 1) minutes = 1;
    auto hours = minutes / 60;
    minutes %= 60;
    if (hours == 0) return format_text(tr("%s min"), {locale_number(minutes)});
    if (minutes == 0) return format_text(tr("%s h"), {locale_number(hours)});
    return format_text(tr("%s h %s min"), {locale_number(hours), locale_number(minutes)});
}

std::string pause_note(PauseReason reason, std::optional<std::chrono::seconds> snooze_left, const std::string& until) {
    const std::string dot = " \u00b7 ";
    switch (reason) {
        case PauseReason::None:
            return "";
        case PauseReason::Manual:
            return dot + tr("new jobs paused");
        case PauseReason::Snooze:
            // A missing time counts as 0 seconds, which time_left_text shows as "1 min".
            return dot +
                   format_text(tr("Paused for %s"), {time_left_text(snooze_left.value_or(std::chrono::seconds(0)))});
        case PauseReason::OnBattery:
            return dot + tr("Paused: on battery");
        case PauseReason::PowerSaver:
            return dot + tr("Paused: power saver is on");
        case PauseReason::InUse:
            return dot + tr("Paused: you are using this computer");
        case PauseReason::Hot:
            return dot + tr("Paused: the computer runs hot");
        // The words for these three come from pauses_note; `until` matters to OutsideHours alone.
        case PauseReason::Metered:
        case PauseReason::Gaming:
        case PauseReason::OutsideHours:
            return dot + pauses_note(reason, until);
    }
    return "";
}

// app.jobs owns the gate, and later calls return that same one. The callback keeps a reference to
// app and reads the gate through app.jobs, so both must be there whenever it runs.
JobGate& jobs(App& app) {
    if (app.jobs) return *app.jobs;
    JobGate::Timing timing;
    // Tests shorten the lift delay and the idle choices' minute.
    timing.lift_delay = app.env.lift_delay.value_or(timing.lift_delay);
    timing.idle_minute = app.env.idle_minute.value_or(timing.idle_minute);
    app.jobs = std::make_unique<JobGate>(corv(app.env, "worker.pause"), app.desktop.get(), app.clock, timing);
    // Shared, because std::function may copy the callback and its copies must see the same last
    // state. It begins empty, so the first change is shown whatever it holds.
    auto last = std::make_shared<std::optional<Shown>>();
    auto told_too_many = std::make_shared<bool>(false);
    app.jobs->changed = [&app, last, told_too_many] {
        auto& gate = *app.jobs;
        tell_too_many_hours(app, gate.too_many_hours(), *told_too_many);
        // These values are stored before the comparison below, so their readers get them even when
        // the menu has nothing new to show.
        app.metered.store(gate.metered() == true);
        app.downloads_wait.store(gate.downloads_wait());
        app.processor_limit.store(gate.settings().processor_limit);
        auto left = gate.snooze_left();
        Shown now{gate.reason(), gate.settings(), left ? time_left_text(*left) : std::string()};
        if (*last == now) return;
        *last = now;
        show(app, now);
    };
    // Started last, with app.jobs and the callback already set, so a change reported during the
    // start finds both.
    app.jobs->start();
    return *app.jobs;
}

// The fixed ids are tried first, then the hours, then the tables. Asking for the gate makes and
// starts it if that has not happened yet, even for an id that turns out to be unknown.
bool handle_jobs_event(App& app, const std::string& id) {
    auto& gate = jobs(app);
    if (id == "pause") {
        gate.toggle_pause();
    } else if (id == "resume") {
        gate.resume_now();
    } else if (handle_pauses_event(gate, id)) {
        return true;
    } else {
        for (const auto& snooze : SNOOZES)
            if (id == snooze.id) {
                gate.snooze(snooze.length);
                return true;
            }
        for (const auto& policy : POLICIES)
            if (id == policy.id) {
                // The new state is the opposite of the gate's setting, not of the item's tick, so
                // a tick that the toolkit has already flipped does no harm.
                gate.set_policy(policy.condition, !policy_on(gate.settings(), policy.condition));
                return true;
            }
        for (int minutes : IDLE_MINUTE_CHOICES)
            if (id == idle_id(minutes)) {
                gate.set_idle_minutes(minutes);
                return true;
            }
        // False lets the caller try the id elsewhere.
        return false;
    }
    return true;
}

}  // namespace corvane::tray
