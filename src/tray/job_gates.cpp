#include "tray/job_gates.h"

#include <cstdio>
#include <memory>

#include "base/i18n.h"
#include "tray/engine_client.h"
#include "tray/status_line.h"
#include "tray/when_to_run_menu.h"

namespace corvane::tray {
namespace {

// Says once, in a notification and on standard error, that the custom hours are too many to use,
// when `too_many` turns true; `said` keeps whether it was.
void tell_too_many_hours(App& app, bool too_many, bool& said) {
    if (too_many == said) return;
    said = too_many;
    if (!too_many) return;
    std::fprintf(stderr,
                 "corvane: too many custom hours in settings.ini (more than %zu windows once merged): "
                 "jobs run at any time\n",
                 MOST_MERGED_WINDOWS);
    // The notification service may hang: it is asked from a worker.
    app.pool.spawn([&app] {
        try {
            app.shell.notify(tr(row_of(Condition::Hours).menu_label), tr(TOO_MANY_HOURS_TEXT));
        } catch (...) {
            // Standard error has it.
        }
    });
}

// Tests shorten cooling's steps: one knob takes the place of both the 30 s between steps down
// and the minute of cool before a step up.
Cooling::Timing cooling_timing(const App& app) {
    Cooling::Timing timing;
    if (app.env.cooling_step) {
        timing.step_down = *app.env.cooling_step;
        timing.step_up = *app.env.cooling_step;
    }
    return timing;
}

}  // namespace

JobGate& jobs(App& app) {
    if (app.jobs) return *app.jobs;
    JobGate::Timing timing;
    // Tests shorten the lift delay and the idle choices' minute.
    timing.lift_delay = app.env.lift_delay.value_or(timing.lift_delay);
    timing.idle_minute = app.env.idle_minute.value_or(timing.idle_minute);
    app.jobs = std::make_unique<JobGate>(corv(app.env, "worker.pause"), app.desktop.get(), app.settings.get(),
                                         app.clock, timing);
    auto last = std::make_shared<std::optional<WhenToRunShown>>();
    auto told_too_many = std::make_shared<bool>(false);
    app.jobs->changed = [&app, last, told_too_many] {
        auto& gate = *app.jobs;
        tell_too_many_hours(app, gate.too_many_hours(), *told_too_many);
        app.metered.store(gate.metered() == true);
        app.downloads_wait.store(gate.downloads_wait());
        app.processor_limit.store(gate.settings().processor_limit);
        auto left = gate.snooze_left();
        WhenToRunShown now{gate.reason(), gate.settings(), left ? time_left_text(*left) : std::string(),
                           app.processor ? app.processor->cannot_limit() : std::nullopt};
        if (*last == now) return;
        *last = now;
        show_when_to_run(app, now);
    };
    app.jobs->start();
    return *app.jobs;
}

ProcessorGate& processor(App& app) {
    if (app.processor) return *app.processor;
    auto& gate = jobs(app);
    app.processor = std::make_unique<ProcessorGate>(app.engine_load.get(), gate, app.clock, cooling_timing(app));
    // What the menu shows of the processor gate is part of what the job gate's change shows.
    app.processor->changed = [&app] { app.jobs->changed(); };
    app.processor->start();
    app.jobs->changed();
    return *app.processor;
}

}  // namespace corvane::tray
