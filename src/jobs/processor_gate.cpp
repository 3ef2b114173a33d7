/*
 * Turns heat readings and the user's settings into one processor limit and, when cooling asks for
 * it, a pause. Each refresh configures cooling, asks for a heat reading if one is wanted, and
 * applies the present state at once; the reading, when it comes, is configured, observed and
 * applied in turn. What was last told and shown is kept, so the job gate and the menu hear only of
 * changes.
 */
#include "jobs/processor_gate.h"

#include "base/i18n.h"

namespace corvane {

ProcessorGate::ProcessorGate(EngineLoad* load, JobGate& jobs, Clock& clock, Cooling::Timing timing)
    : load_(load), jobs_(jobs), clock_(clock), cooling_(timing) {
    if (!load_) cannot_ = N_("Not available on this computer");
}

void ProcessorGate::start() {
    if (load_)
        load_->watch([this](std::optional<std::string> cannot) {
            cannot_ = std::move(cannot);
            refresh();
        });
    refresh();
}

void ProcessorGate::configure() {
    const auto& settings = jobs_.settings();
    int ceiling = cannot_ ? 100 : settings.processor_limit;
    cooling_.configure(settings.slow_down_when_hot, ceiling, !cannot_);
}

void ProcessorGate::refresh() {
    configure();
    auto reason = jobs_.reason();
    // Hot counts too: without readings during a pause for heat, cooling would never learn that the
    // computer has cooled.
    bool jobs_may_run = reason == PauseReason::None || reason == PauseReason::Hot;
    if (load_ && jobs_may_run && jobs_.settings().slow_down_when_hot)
        load_->read_heat([this](const HeatReading& reading) {
            configure();  // the settings may have changed while the sensors were read
            cooling_.observe(heat_of(reading), clock_.now());
            apply();
        });
    apply();
}

void ProcessorGate::apply() {
    if (cooling_.paused() != told_paused_) {
        // Kept before the call, because observe_heat runs the job gate's changed callback, which
        // may lead back here.
        told_paused_ = cooling_.paused();
        jobs_.observe_heat(told_paused_);
    }
    if (load_) load_->set_limit(jobs_.settings().processor_limit, cooling_.limit());
    Shown now{cannot_, cooling_.limit(), cooling_.paused()};
    if (now == shown_) return;
    shown_ = now;
    if (changed) changed();
}

void ProcessorGate::quit() {
    if (load_ && cooling_.limiting()) load_->release(jobs_.settings().processor_limit);
}

}  // namespace corvane
