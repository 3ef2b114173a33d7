#include "jobs/job_policy.h"

#include <ctime>

#include "jobs/chosen_hours.h"

namespace corvane {
bool JobPolicy::enabled(Condition condition) const {
    // The hours as merged once for these settings, not merged again at every step.
    if (condition == Condition::Hours) return hours_.hours().has_value();
    return policy_on(settings_, condition);
}

void JobPolicy::set_settings(const JobSettings& settings, WallTime now) {
    settings_ = settings;
    hours_.set(settings_);
    look_at_hours(now);
    for (const auto& row : CONDITIONS) step(row.condition, now);
}

void JobPolicy::observe(Condition condition, std::optional<bool> holds, WallTime now) {
    state(condition).seen = holds;
    step(condition, now);
}

// A policy the user turns off lifts at once; a reason that goes away lifts after the delay.
void JobPolicy::step(Condition condition, WallTime now) {
    State& s = state(condition);
    bool present = enabled(condition) && s.seen == true;
    if (present) {
        s.holding = true;
        s.gone_since.reset();
    } else if (s.holding && !enabled(condition)) {
        s.holding = false;
    } else if (s.holding) {
        // The hours are gone since their boundary, however late it is seen (a computer that
        // wakes past it). A clock set back starts the count again rather than holding for longer.
        if (!s.gone_since && condition == Condition::Hours && hours_resume_ && *hours_resume_ <= now)
            s.gone_since = hours_resume_;
        if (!s.gone_since || now < *s.gone_since) s.gone_since = now;
        auto delay = condition == Condition::InUse ? std::chrono::milliseconds(0) : lift_delay_;
        if (now - *s.gone_since >= delay) s.holding = false;
    }
    if (!s.holding) {
        s.overridden = false;
        s.gone_since.reset();
    }
}

// The hours are a source of the policy's own: what they say follows from the time alone.
void JobPolicy::look_at_hours(WallTime now) {
    tzset();  // a time zone the user changed since the last look counts
    auto look = hours_.look(now);
    State& s = state(Condition::Hours);
    if (!look) {
        s.seen.reset();
        hours_resume_.reset();
        return;
    }
    s.seen = look->outside;
    if (look->outside) hours_resume_ = look->change;
}

void JobPolicy::resume_by_hand(WallTime now) {
    manual_ = false;
    settings_.snooze_until.reset();
    for (const auto& row : CONDITIONS) {
        step(row.condition, now);
        if (state(row.condition).holding) state(row.condition).overridden = true;
    }
}

PauseReason JobPolicy::update(WallTime now) {
    look_at_hours(now);
    for (const auto& row : CONDITIONS) step(row.condition, now);
    if (manual_) return PauseReason::Manual;
    if (snooze_left(now)) return PauseReason::Snooze;
    for (const auto& row : CONDITIONS) {
        const State& s = state(row.condition);
        if (s.holding && !s.overridden) return row.reason;
    }
    return PauseReason::None;
}

std::optional<std::chrono::seconds> JobPolicy::snooze_left(WallTime now) const {
    if (!settings_.snooze_until || *settings_.snooze_until <= now) return std::nullopt;
    return std::chrono::ceil<std::chrono::seconds>(*settings_.snooze_until - now);
}

}  // namespace corvane
