#pragma once
// One run of the setup script under Running's pid slot: the one way the page's runner and the
// engine sync claim the slot, start the script, wait for it, release the slot and reap it.
//
// The slot is checked, the script started and its pid stored under one hold of the pid lock, so
// no other run can start in between. The script is reaped only after its pid has left the slot
// under that lock, so a pid read from the slot (cancel_node signals its group) always still names
// this script's process group.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/running.h"
#include "base/child_process.h"
#include "base/result.h"

namespace corvane {

// Whether a run changes something; only such runs count as setup in progress (Running::changing).
enum class RunKind { ReadOnly, Changes };

class ScriptRun {
public:
    // Starts argv (argv[0] an absolute path) with its standard output piped, its standard error
    // discarded and in a process group of its own, when no other run holds the slot. No value
    // when one does; the error "could not start setup: …" or POISONED_LOCK otherwise.
    static Result<std::optional<ScriptRun>> start(Running& running, const std::vector<std::string>& argv,
                                                  RunKind kind = RunKind::Changes);

    ScriptRun(ScriptRun&& other) noexcept;
    ScriptRun& operator=(ScriptRun&&) = delete;
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;
    // A run that was not released is ended: its group is killed, then it is waited for, released
    // and reaped.
    ~ScriptRun();

    // The read end of the script's standard output.
    int output() const { return child_.out.get(); }

    // Reads and drops what is left of the output (so the script is never cut short by a closed
    // pipe), closes it and waits for the script to end. The script is not reaped yet: the slot
    // still holds its pid.
    ChildEnd wait();

    // Waits (when that was not done yet), clears the slot when it still holds this script, then
    // reaps the script. An error only when the pid lock is poisoned; the script is reaped all the
    // same.
    Result<void> release();

private:
    ScriptRun(Running& running, Child child, RunKind kind)
        : running_(&running), child_(std::move(child)), kind_(kind) {}

    Running* running_;  // null once moved from
    Child child_;
    RunKind kind_;
    std::optional<ChildEnd> end_;
    bool released_ = false;
};

}  // namespace corvane
