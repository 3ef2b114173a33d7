/*
 * Offers the hours in which jobs may run and words the pauses for metered connections, games and
 * hours. One table, HOURS, serves pauses_items, show_pauses and handle_pauses_event, so they agree
 * on ids and values. A choice goes to the gate, and show_pauses later marks the items from the
 * settings. The text functions keep no state of their own.
 */
#include "tray/pauses_menu.h"

#include <cstdio>
#include <ctime>

#include "app/run_hours.h"
#include "base/i18n.h"

namespace corvane::tray {
namespace {

struct Hours {
    const char* id;
    const char* text;
    RunHours hours;
};
constexpr Hours HOURS[] = {
    {"hours_any", N_("Any time"), RunHours::AnyTime},
    {"hours_night", N_("Only at night (22:00 to 7:00)"), RunHours::AtNight},
    {"hours_outside_work", N_("Only outside working hours (evenings and weekends)"), RunHours::OutsideWorkingHours},
    // Shown only while settings.ini holds custom hours; they are written there, not here.
    {"hours_custom", N_("Custom hours (settings.ini)"), RunHours::Custom},
};

}  // namespace

std::vector<MenuItemDefinition> pauses_items() {
    JobSettings defaults;
    std::vector<MenuItemDefinition> items;
    MenuItemDefinition hours{"hours", tr("Hours to run jobs")};
    for (const auto& choice : HOURS) {
        MenuItemDefinition item{choice.id, tr(choice.text)};
        item.toggle = MenuToggle::Radio;
        item.checked = choice.hours == defaults.hours;
        // Hidden at first, as the settings are not known here; show_pauses reveals it once custom
        // windows exist.
        item.visible = choice.hours != RunHours::Custom;
        hours.submenu.push_back(item);
    }
    items.push_back(hours);
    return items;
}

void show_pauses(App& app, const JobSettings& settings) {
    // Each row is set, not just the chosen one, so the previous choice loses its mark.
    for (const auto& choice : HOURS) app.shell.set_menu_checked(choice.id, settings.hours == choice.hours);
    app.shell.set_menu_visible("hours_custom", !settings.custom_hours.windows.empty());
}

bool handle_pauses_event(JobGate& gate, const std::string& id) {
    for (const auto& choice : HOURS)
        if (id == choice.id) {
            gate.set_hours(choice.hours);
            return true;
        }
    return false;
}

void tell_too_many_hours(App& app, bool too_many, bool& said) {
    // Just a change gets past this line. Going from false to true tells the user; going back to
    // false is merely recorded, so a later excess is told again.
    if (too_many == said) return;
    said = too_many;
    if (!too_many) return;
    std::fprintf(stderr,
                 "corvane: too many custom hours in settings.ini (more than %zu windows once merged): "
                 "jobs run at any time\n",
                 MOST_MERGED_WINDOWS);
    // The notification service may hang: it is asked from a worker.
    app.pool.spawn([&app] {
        // Caught inside the task, so a failing notification does not throw into the pool's worker.
        try {
            app.shell.notify(tr("Hours to run jobs"), tr(TOO_MANY_HOURS_TEXT));
        } catch (...) {
            // Standard error has it.
        }
    });
}

std::string until_text(std::optional<WallTime> until, WallTime now) {
    if (!until) return "";
    std::time_t then = std::chrono::system_clock::to_time_t(*until);
    std::time_t today = std::chrono::system_clock::to_time_t(now);
    std::tm at{}, day{};
    // localtime_r writes to the caller's own struct, where localtime would share one buffer
    // between threads.
    localtime_r(&then, &at);
    localtime_r(&today, &day);
    // The day of the year repeats every year, so the year is compared too. With now at Friday
    // 23:00, an `until` of Saturday 07:00 is another day although it is 8 hours off, and gets its
    // weekday.
    bool same_day = at.tm_year == day.tm_year && at.tm_yday == day.tm_yday;
    // Room for five characters such as "22:00" and the closing null; snprintf cuts off anything
    // longer.
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", at.tm_hour, at.tm_min);
    if (same_day) return time;
    // Translators: a weekday and a time of day, as in "until Mon 09:00"; %s is the time.
    static constexpr const char* DAYS[] = {N_("Sun %s"), N_("Mon %s"), N_("Tue %s"), N_("Wed %s"),
                                           N_("Thu %s"), N_("Fri %s"), N_("Sat %s")};
    // tm_wday counts from Sunday as 0, which is the order of DAYS: Saturday is 6 and gives "Sat
    // 09:00".
    return format_text(tr(DAYS[at.tm_wday]), {time});
}

std::string pauses_note(PauseReason reason, const std::string& until) {
    switch (reason) {
        case PauseReason::Metered:
            return tr("Paused: on a metered connection");
        case PauseReason::Gaming:
            return tr("Paused: a game is running");
        case PauseReason::OutsideHours:
            // Without a known end the sentence stops before "until".
            return until.empty() ? std::string(tr("Paused: outside the chosen hours"))
                                 : format_text(tr("Paused: outside the chosen hours until %s"), {until});
        default:
            return "";
    }
}

}  // namespace corvane::tray
