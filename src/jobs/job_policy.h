#pragma once
// When the engine may take new jobs: the user's own pause, a snooze, and the policies that pause
// on battery, in power-saver mode and while the user is at the computer. Plain state, fed with
// the time by its caller; one thread (the main thread) uses it.
//
// A policy pause lifts only after its reason has been gone for the lift delay, so a flickering
// state cannot start and stop jobs in a loop. The user's choice wins: a pause by hand is never
// lifted by a policy, and a resume by hand keeps jobs running until each reason that held at
// that moment has ended and comes back.
#include <array>
#include <chrono>
#include <optional>

#include "jobs/chosen_hours.h"
#include "jobs/conditions.h"
#include "jobs/job_settings.h"

namespace corvane {

using WallTime = std::chrono::system_clock::time_point;

class JobPolicy {
public:
    // The in-use policy has no lift delay of its own: its source says "idle" only after the
    // chosen minutes without input.
    explicit JobPolicy(std::chrono::milliseconds lift_delay = std::chrono::seconds(60)) : lift_delay_(lift_delay) {}

    void set_settings(const JobSettings& settings, WallTime now);
    const JobSettings& settings() const { return settings_; }
    // What a source says now; nothing for "cannot tell", which never pauses.
    void observe(Condition condition, std::optional<bool> holds, WallTime now);

    void set_paused_by_hand(bool paused) { manual_ = paused; }
    // Ends the user's pause and the snooze, and lets jobs run past every policy pause in force.
    void resume_by_hand(WallTime now);
    void snooze_until(WallTime end) { settings_.snooze_until = end; }
    bool paused_by_hand() const { return manual_; }

    // Brings the lift delays up to `now` and answers why jobs are paused.
    PauseReason update(WallTime now);
    // The snooze's time left, when one runs at `now`.
    std::optional<std::chrono::seconds> snooze_left(WallTime now) const;
    // When the chosen hours begin again, while they hold jobs back.
    std::optional<WallTime> hours_resume() const { return hours_resume_; }
    // The custom hours are too many to use: jobs run at any time.
    bool too_many_hours() const { return hours_.too_many(); }

private:
    struct State {
        std::optional<bool> seen;  // what the source said last
        bool holding = false;      // the policy's pause is in force (before the user's resume)
        std::optional<WallTime> gone_since;
        bool overridden = false;  // resumed by hand while holding
    };
    bool enabled(Condition condition) const;
    void step(Condition condition, WallTime now);
    void look_at_hours(WallTime now);
    State& state(Condition condition) { return states_[static_cast<size_t>(condition)]; }

    std::chrono::milliseconds lift_delay_;
    JobSettings settings_;
    bool manual_ = false;
    std::array<State, std::size(CONDITIONS)> states_;
    std::optional<WallTime> hours_resume_;
    HoursWatch hours_;
};

}  // namespace corvane
