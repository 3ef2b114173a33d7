#pragma once
// The one setup-script run in progress: the only state that threads share.
// Each field has its own lock. A task that throws while holding a lock poisons it, and every
// later use answers POISONED_LOCK.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace corvane {

inline constexpr const char* POISONED_LOCK = "poisoned lock: another task failed inside";

template <class T>
class Locked {
public:
    // Runs fn(value) under the lock and answers its result, or POISONED_LOCK.
    // If fn throws, the lock is poisoned and the exception goes on.
    template <class F>
    auto with(F&& fn) -> Result<std::invoke_result_t<F, T&>> {
        using R = std::invoke_result_t<F, T&>;
        std::lock_guard guard(mutex_);
        if (poisoned_) return Error{POISONED_LOCK};
        try {
            if constexpr (std::is_void_v<R>) {
                fn(value_);
                return {};
            } else {
                return fn(value_);
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

struct Running {
    // Present exactly while a script runs, whether a page or the engine sync started it.
    Locked<std::optional<std::uint32_t>> pid;
    // The same pid while that script is a run that changes something (an install, an update, a
    // start or stop); empty for the quick read-only runs (status, check), which keep neither the
    // app nor its window waiting. Set just after the slot is taken, cleared just before it is freed.
    Locked<std::optional<std::uint32_t>> changing;
    // Output lines of the current or last page run.
    Locked<std::vector<std::string>> lines;
    // Argument list of the current or last page run, as the page sent it.
    Locked<std::vector<std::string>> args;
    // When the last run that changes something, of a page or of the engine sync, gave the slot back.
    Locked<std::optional<std::chrono::steady_clock::time_point>> ended;
};

}  // namespace corvane
