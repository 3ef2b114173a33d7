/*
 * Builds the submenu for the processor limit and cooling, marks its items, and turns a clicked id
 * back into a setting. Items start from the JobSettings defaults; the first call of processor()
 * creates the gate, hooks one redraw into both the processor gate and the job gate, and draws the
 * current state. After that, a change reported by either gate redraws the items only when the
 * shown values differ. Ids are the link: building, marking and handling take them from the same
 * functions and constants.
 */
#include "tray/processor_menu.h"

#include <memory>
#include <optional>

#include "base/i18n.h"
#include "tray/jobs_menu.h"

namespace corvane::tray {
namespace {

constexpr const char* WHY_ID = "limit_why";
constexpr const char* COOLING_ID = "cool_when_hot";

std::string limit_id(int percent) {
    return "limit_" + std::to_string(percent);
}

std::string limit_text(int percent) {
    return percent >= 100 ? std::string(tr("Use all processors"))
                          : format_text(tr("Use at most %s %%"), {locale_number(percent)});
}

// Tests shorten cooling's steps: one knob takes the place of both the 30 s between steps down
// and the minute of cool before a step up.
Cooling::Timing cooling_timing(const App& app) {
    // Without the override, Timing's own values stay in force.
    Cooling::Timing timing;
    if (app.env.cooling_step) {
        timing.step_down = *app.env.cooling_step;
        timing.step_up = *app.env.cooling_step;
    }
    return timing;
}

// What the submenu shows; the toolkit is asked only when it changes.
struct Shown {
    int limit = 100;
    bool cooling = true;
    std::optional<std::string> cannot;
    bool operator==(const Shown&) const = default;
};

void show(App& app, const Shown& shown) {
    const auto& cannot = shown.cannot;
    for (int percent : PROCESSOR_LIMIT_CHOICES) {
        // A limit that matches none of the choices leaves the whole group unmarked.
        app.shell.set_menu_checked(limit_id(percent), shown.limit == percent);
        app.shell.set_menu_enabled(limit_id(percent), !cannot);
    }
    app.shell.set_menu_visible(WHY_ID, cannot.has_value());
    if (cannot) app.shell.set_menu_text(WHY_ID, tr(cannot->c_str()));
    app.shell.set_menu_checked(COOLING_ID, shown.cooling);
}

}  // namespace

MenuItemDefinition processor_use_menu() {
    MenuItemDefinition menu{"processor_use", tr("Processor use")};
    JobSettings defaults;
    for (int percent : PROCESSOR_LIMIT_CHOICES) {
        MenuItemDefinition item{limit_id(percent), limit_text(percent)};
        item.toggle = MenuToggle::Radio;
        item.checked = percent == defaults.processor_limit;
        menu.submenu.push_back(item);
    }
    MenuItemDefinition why{WHY_ID, "", false};
    // Hidden and without text until show() has a reason to put in it.
    why.visible = false;
    menu.submenu.push_back(why);
    menu.submenu.push_back({"", "", false, true});
    MenuItemDefinition cooling{COOLING_ID, tr("Slow down when the computer runs hot")};
    cooling.toggle = MenuToggle::Check;
    cooling.checked = defaults.slow_down_when_hot;
    menu.submenu.push_back(cooling);
    return menu;
}

std::string cooling_note(bool cooling_down, int limit) {
    if (!cooling_down) return "";
    return " \u00b7 " + format_text(tr("Cooling down: limited to %s %%"), {locale_number(limit)});
}

ProcessorGate& processor(App& app) {
    if (app.processor) return *app.processor;
    auto& gate = jobs(app);
    app.processor = std::make_unique<ProcessorGate>(app.engine_load.get(), gate, app.clock, cooling_timing(app));
    // Shared, because update is copied into two callbacks and both must compare with the same last
    // state; it starts empty, so the first update draws.
    auto last = std::make_shared<std::optional<Shown>>();
    auto update = [&app, last] {
        if (!app.processor) return;
        const auto& settings = app.jobs->settings();
        Shown now{settings.processor_limit, settings.slow_down_when_hot, app.processor->cannot_limit()};
        if (*last == now) return;
        *last = now;
        show(app, now);
    };
    app.processor->changed = update;
    // The gate's settings change from the menu too: the radio group follows them.
    auto gate_changed = gate.changed;
    // The handler set before is kept and called first; plain assignment would cut off whoever was
    // already listening to the gate.
    gate.changed = [gate_changed, update] {
        if (gate_changed) gate_changed();
        update();
    };
    app.processor->start();
    update();
    return *app.processor;
}

bool handle_processor_event(App& app, const std::string& id) {
    for (int percent : PROCESSOR_LIMIT_CHOICES)
        if (id == limit_id(percent)) {
            // While no limit can apply the choice is dropped, yet the id still counts as handled.
            if (!processor(app).cannot_limit()) jobs(app).set_processor_limit(percent);
            processor(app).refresh();
            return true;
        }
    if (id == COOLING_ID) {
        auto& gate = jobs(app);
        // A click flips the stored setting, so cooling that is on goes off.
        gate.set_policy(Condition::Hot, !gate.settings().slow_down_when_hot);
        processor(app).refresh();
        return true;
    }
    return false;
}

}  // namespace corvane::tray
