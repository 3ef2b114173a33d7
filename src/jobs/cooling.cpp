/*
 * Turns heat readings into a processor limit and, as a last resort, a pause. Each observation
 * either steps the cap down, holds it or counts cool time towards undoing one step, with at most
 * one change per call. The cap is kept apart from the user's ceiling, and the lower of the two is
 * the limit in force.
 */
#include "jobs/cooling.h"

#include <algorithm>

namespace corvane {
namespace {

constexpr double COOL_MARGIN = 10.0;
constexpr int LOWEST = 25;

// The next choice below `percent`, or `percent` at the lowest.
int lower(int percent) {
    // The first match is the nearest choice only while the list runs from high to low; higher()
    // needs the same order, as it keeps the last match.
    for (int choice : PROCESSOR_LIMIT_CHOICES)
        if (choice < percent) return choice;
    return percent;
}

// The next choice above `percent`, or 100.
int higher(int percent) {
    int above = 100;
    for (int choice : PROCESSOR_LIMIT_CHOICES)
        if (choice > percent) above = choice;
    return above;
}

}  // namespace

std::optional<Heat> heat_of(const HeatReading& reading) {
    bool degraded = reading.degraded.value_or(false);
    if (reading.celsius) {
        if (*reading.celsius >= reading.mark || degraded) return Heat::Hot;
        // With a mark of 90, 80 is cool, 85 warm and 90 hot.
        return *reading.celsius <= reading.mark - COOL_MARGIN ? Heat::Cool : Heat::Warm;
    }
    if (!reading.degraded) return std::nullopt;
    return degraded ? Heat::Hot : Heat::Cool;
}

void Cooling::configure(bool on, int ceiling, bool limits_apply) {
    on_ = on;
    ceiling_ = ceiling;
    limits_apply_ = limits_apply;
    if (!on_) {
        cap_ = 100;
        paused_ = false;
        last_step_.reset();
        cool_since_.reset();
    }
}

int Cooling::limit() const {
    return std::min(cap_, ceiling_);
}

void Cooling::observe(std::optional<Heat> heat, Time now) {
    if (!on_) return;
    // A clock set back starts the counts again rather than holding for longer.
    if (last_step_ && now < *last_step_) last_step_ = now;
    if (cool_since_ && now < *cool_since_) cool_since_ = now;
    if (heat == Heat::Hot) {
        cool_since_.reset();
        step_down(now);
        return;
    }
    if (heat == Heat::Warm) {
        cool_since_.reset();
        return;
    }
    // An unknown heat gets here too and counts as cool. With nothing left to undo the cap returns
    // to 100, so a ceiling raised later is not held down.
    if (!paused_ && cap_ >= ceiling_) {
        cap_ = 100;
        last_step_.reset();
        cool_since_.reset();
        return;
    }
    if (!cool_since_) cool_since_ = now;
    if (now - *cool_since_ >= timing_.step_up) {
        step_up();
        cool_since_ = now;
    }
}

void Cooling::step_down(Time now) {
    if (!limits_apply_) {
        paused_ = true;
        return;
    }
    if (paused_) return;
    // A ceiling already at 25 leaves no step to take: the first hot reading only starts the
    // interval, and a hot one after it pauses.
    bool first = !last_step_;
    if (!first && now - *last_step_ < timing_.step_down) return;
    int current = limit();
    if (current > LOWEST) {
        cap_ = lower(current);
    } else if (!first) {
        paused_ = true;
    }
    last_step_ = now;
}

void Cooling::step_up() {
    // Forgetting the last step lets renewed heat step down at once.
    last_step_.reset();
    if (paused_) {
        paused_ = false;
        return;
    }
    cap_ = higher(limit());
    // Ceiling 75, cap 50: the next choice is 75, so cooling lets go entirely.
    if (cap_ >= ceiling_) cap_ = 100;
}

}  // namespace corvane
