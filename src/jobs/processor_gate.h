#pragma once
// How much of the processor the engine may take: the user's processor limit and cooling, held by
// the platform's engine load. It asks for the heat at every status poll while jobs may run (the
// reading comes back on the main thread a moment later), steps
// the limit with Cooling, hands a pause for heat to the job gate as the policy "hot", and sets
// the limit in force on the engine. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "jobs/cooling.h"
#include "jobs/job_gate.h"
#include "shell/engine_load.h"

namespace corvane {

class ProcessorGate {
public:
    // `load` may be null: then no limit can apply and nothing is hot.
    ProcessorGate(EngineLoad* load, JobGate& jobs, Clock& clock, Cooling::Timing timing);

    // Starts hearing whether a limit can apply, and applies the stored one.
    void start();
    // Reads the heat (while jobs may run), steps and applies; called at every status poll and
    // after every change of the settings.
    void refresh();
    // The app ends: cooling's lower limit goes with it, the user's own stays.
    void quit();

    // One line saying why no limit can apply, or nothing when one can.
    const std::optional<std::string>& cannot_limit() const { return cannot_; }
    // The limit in force: the user's own, or cooling's lower one.
    int limit() const { return cooling_.limit(); }
    bool cooling_down() const { return cooling_.limiting() && !cannot_; }
    // Runs after every change of what the menu shows of it.
    std::function<void()> changed;

private:
    struct Shown {
        std::optional<std::string> cannot;
        int limit = 100;
        bool paused = false;
        bool operator==(const Shown&) const = default;
    };
    void configure();
    // Hands cooling's pause to the job gate and its limit to the engine load.
    void apply();

    EngineLoad* load_;
    JobGate& jobs_;
    Clock& clock_;
    Cooling cooling_;
    std::optional<std::string> cannot_;
    bool told_paused_ = false;
    Shown shown_;
};

}  // namespace corvane
