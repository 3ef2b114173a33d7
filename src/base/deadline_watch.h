#pragma once
// Runs a function when a deadline passes, unless the watch ends first: how a blocking call that
// only bounds each of its waits is bounded as a whole (the HTTP client shuts its socket down).
// One thread serves every watch and sleeps while none is pending.
#include <chrono>
#include <functional>

namespace corvane {

class DeadlineWatch {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineWatch(Clock::time_point deadline, std::function<void()> on_expiry);
    // Once this returns, on_expiry has either run to its end or will never run.
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // Whether on_expiry ran (or is running).
    bool expired() const;

    struct Entry;

private:
    Entry* entry_;
};

}  // namespace corvane
