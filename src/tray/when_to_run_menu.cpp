/*
 * Builds the "When to run jobs" submenu, marks its items from a snapshot of the settings, and maps
 * a clicked id to a call on the job gate. The three steps walk the same tables and choice lists,
 * which keeps their ids in agreement. The menu is built from default settings without reading the
 * app; show_when_to_run later puts the real state on it. A click enters handle_when_to_run_event,
 * which deals with pause and resume itself and leaves the rest to handle_choice.
 */
#include "tray/when_to_run_menu.h"

#include "base/i18n.h"
#include "tray/job_gates.h"
#include "tray/pause_flag.h"
#include "tray/status_line.h"

namespace corvane::tray {
namespace {

// One row for each snooze item; text is the untranslated key, passed through tr() when the menu is
// built.
struct Snooze {
    const char* id;
    const char* text;
    std::chrono::minutes length;
};
constexpr Snooze SNOOZES[] = {
    {"snooze_1h", N_("Pause for 1 hour"), std::chrono::hours(1)},
    {"snooze_3h", N_("Pause for 3 hours"), std::chrono::hours(3)},
    {"snooze_8h", N_("Pause for 8 hours"), std::chrono::hours(8)},
};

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

constexpr const char* LIMIT_WHY_ID = "limit_why";

// Building, marking and handling all call this, so a choice of 5 minutes is "idle_5" in all three.
std::string idle_id(int minutes) {
    return "idle_" + std::to_string(minutes);
}

std::string limit_id(int percent) {
    return "limit_" + std::to_string(percent);
}

// Takes an untranslated key and runs tr() itself, while radio_item expects finished text.
MenuItemDefinition check_item(const char* id, const char* text, bool checked) {
    MenuItemDefinition item{id, tr(text)};
    item.toggle = MenuToggle::Check;
    item.checked = checked;
    return item;
}

MenuItemDefinition radio_item(std::string id, std::string text, bool checked, bool enabled = true) {
    MenuItemDefinition item{std::move(id), std::move(text), enabled};
    item.toggle = MenuToggle::Radio;
    item.checked = checked;
    return item;
}

MenuItemDefinition separator() {
    return {"", "", false, true};
}

// The switches of the table's rows that sit at `place`, in the table's order.
void add_switches(std::vector<MenuItemDefinition>& items, SwitchPlace place, const JobSettings& defaults) {
    // A row at this place must have a setting, because the member pointer is followed here without
    // a test.
    for (const auto& row : CONDITIONS)
        if (row.place == place) items.push_back(check_item(row.menu_id, row.menu_label, defaults.*row.setting));
}

MenuItemDefinition hours_menu(const JobSettings& defaults) {
    const auto& row = row_of(Condition::Hours);
    MenuItemDefinition menu{row.menu_id, tr(row.menu_label)};
    for (const auto& choice : HOURS) {
        auto item = radio_item(choice.id, tr(choice.text), choice.hours == defaults.hours);
        // The custom choice stays hidden until show_when_to_run finds custom windows in the
        // settings.
        item.visible = choice.hours != RunHours::Custom;
        menu.submenu.push_back(item);
    }
    return menu;
}

MenuItemDefinition processor_use_menu(const JobSettings& defaults) {
    MenuItemDefinition menu{"processor_use", tr("Processor use")};
    for (int percent : PROCESSOR_LIMIT_CHOICES) {
        auto text = percent >= 100 ? std::string(tr("Use all processors"))
                                   : format_text(tr("Use at most %s %%"), {locale_number(percent)});
        menu.submenu.push_back(radio_item(limit_id(percent), text, percent == defaults.processor_limit));
    }
    MenuItemDefinition why{LIMIT_WHY_ID, "", false};
    why.visible = false;
    menu.submenu.push_back(why);
    menu.submenu.push_back(separator());
    // Cooling's switch comes from the conditions table, so handle_choice flips it in the same loop
    // as the other switches.
    add_switches(menu.submenu, SwitchPlace::ProcessorUse, defaults);
    return menu;
}

// Searches the tables in turn and acts on the first match, so an id must not occur in two of them;
// false means none knows the id and no setting was touched.
bool handle_choice(App& app, const std::string& id) {
    auto& gate = jobs(app);
    for (const auto& snooze : SNOOZES)
        if (id == snooze.id) {
            gate.snooze(snooze.length);
            return true;
        }
    for (const auto& choice : HOURS)
        if (id == choice.id) {
            gate.set_hours(choice.hours);
            return true;
        }
    for (int minutes : IDLE_MINUTE_CHOICES)
        if (id == idle_id(minutes)) {
            gate.set_idle_minutes(minutes);
            return true;
        }
    for (int percent : PROCESSOR_LIMIT_CHOICES)
        if (id == limit_id(percent)) {
            // A limit is stored only while one can apply; otherwise the setting stays as it was,
            // but the click still counts as handled.
            if (!processor(app).cannot_limit()) gate.set_processor_limit(percent);
            processor(app).refresh();
            return true;
        }
    // Rows without a setting have no switch to flip and are skipped.
    for (const auto& row : CONDITIONS)
        if (row.setting && id == row.menu_id) {
            // Inverts the value held by the gate, not the mark shown in the menu.
            gate.set_policy(row.condition, !policy_on(gate.settings(), row.condition));
            if (row.place == SwitchPlace::ProcessorUse) processor(app).refresh();
            return true;
        }
    return false;
}

}  // namespace

MenuItemDefinition when_to_run_menu() {
    JobSettings defaults;
    MenuItemDefinition menu{"when_to_run", tr("When to run jobs")};
    auto& items = menu.submenu;
    add_switches(items, SwitchPlace::Pauses, defaults);
    items.push_back(hours_menu(defaults));
    items.push_back(separator());
    items.push_back({"idle_label", tr("In use until idle for"), false});
    // The minutes matter only while pausing for use is on, so that setting enables the group, here
    // and in show_when_to_run.
    for (int minutes : IDLE_MINUTE_CHOICES)
        items.push_back(radio_item(idle_id(minutes),
                                   format_text(tr_n("%d minute", "%d minutes", minutes), {locale_number(minutes)}),
                                   minutes == defaults.idle_minutes, defaults.pause_while_in_use));
    items.push_back(separator());
    MenuItemDefinition left{"snooze_left", tr("Paused for"), false};
    left.visible = false;
    items.push_back(left);
    for (const auto& snooze : SNOOZES) items.push_back({snooze.id, tr(snooze.text)});
    items.push_back({"resume", tr("Resume now")});
    items.push_back(separator());
    items.push_back(processor_use_menu(defaults));
    return menu;
}

// Writes the whole state on each call without comparing; a caller that wants to spare the toolkit
// compares two WhenToRunShown values first.
void show_when_to_run(App& app, const WhenToRunShown& shown) {
    auto& shell = app.shell;
    const auto& settings = shown.settings;
    shell.change_menu("pause", {.text = pause_item_text(shown.reason != PauseReason::None)});
    for (const auto& row : CONDITIONS)
        if (row.setting) shell.change_menu(row.menu_id, {.checked = settings.*row.setting});
    for (const auto& choice : HOURS) shell.change_menu(choice.id, {.checked = settings.hours == choice.hours});
    // Visibility follows whether custom windows exist, not whether they are chosen, so the user
    // can pick other hours and still come back to them.
    shell.change_menu("hours_custom", {.visible = !settings.custom_hours.windows.empty()});
    for (int minutes : IDLE_MINUTE_CHOICES) {
        shell.change_menu(idle_id(minutes),
                          {.checked = settings.idle_minutes == minutes, .enabled = settings.pause_while_in_use});
    }
    shell.change_menu("snooze_left", {.visible = !shown.time_left.empty()});
    // An empty time_left means no snooze runs; the label is hidden then and needs no new text.
    if (!shown.time_left.empty())
        shell.change_menu("snooze_left", {.text = format_text(tr("Paused for %s"), {shown.time_left})});
    for (int percent : PROCESSOR_LIMIT_CHOICES) {
        shell.change_menu(limit_id(percent),
                          {.checked = settings.processor_limit == percent, .enabled = !shown.cannot.has_value()});
    }
    shell.change_menu(LIMIT_WHY_ID, {.visible = shown.cannot.has_value()});
    if (shown.cannot) shell.change_menu(LIMIT_WHY_ID, {.text = tr(shown.cannot->c_str())});
}

bool handle_when_to_run_event(App& app, const std::string& id) {
    if (id == "pause") {
        jobs(app).toggle_pause();
    } else if (id == "resume") {
        jobs(app).resume_now();
    } else {
        // Only this path can answer false; pause and resume count as handled whatever the gate
        // does with them.
        return handle_choice(app, id);
    }
    return true;
}

}  // namespace corvane::tray
