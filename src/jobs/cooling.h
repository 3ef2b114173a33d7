#pragma once
// Cooling: how far the processor limit steps down while the computer runs hot. Plain state, fed
// with the time by its caller; one thread (the main thread) uses it.
//
// Hot steps the limit down one choice (100 → 75 → 50 → 25 %) at once and then one more every
// step-down interval while it stays hot; still hot at 25 % for another interval pauses new jobs.
// Where no limit can apply, hot pauses new jobs at once. A minute with the processor 10 °C or more
// below its mark undoes one step, then the next. The user's own limit is the ceiling: cooling only
// ever lowers it. A source that cannot tell counts as cool, so a pause for heat always lifts.
#include <chrono>
#include <optional>

#include "jobs/job_settings.h"
#include "shell/engine_load.h"

namespace corvane {

enum class Heat { Cool, Warm, Hot };

// How hot: hot at or above the mark, or when the power profile says performance is degraded;
// cool 10 °C or more below the mark; warm between. Nothing when no source can tell.
std::optional<Heat> heat_of(const HeatReading& reading);

struct CoolingTiming {
    std::chrono::milliseconds step_down{std::chrono::seconds(30)};
    std::chrono::milliseconds step_up{std::chrono::minutes(1)};
};

class Cooling {
public:
    using Time = std::chrono::system_clock::time_point;
    using Timing = CoolingTiming;

    explicit Cooling(Timing timing = {}) : timing_(timing) {}

    // Turned off, everything lifts at once. `limits_apply`: the service manager can hold a limit.
    void configure(bool on, int ceiling, bool limits_apply);
    void observe(std::optional<Heat> heat, Time now);

    // The limit in force: the user's limit, or lower while cooling.
    int limit() const;
    bool paused() const { return paused_; }
    // Cooling holds the limit below the user's own.
    bool limiting() const { return limit() < ceiling_; }

private:
    void step_down(Time now);
    void step_up();

    Timing timing_;
    bool on_ = true;
    int ceiling_ = 100;
    bool limits_apply_ = true;
    int cap_ = 100;
    bool paused_ = false;
    std::optional<Time> last_step_;   // when the limit last stepped down in this hot spell
    std::optional<Time> cool_since_;  // when the processor was last found cool after not being so
};

}  // namespace corvane
