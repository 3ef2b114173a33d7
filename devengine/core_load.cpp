/*
 * Keeps the cores busy while at least one holder remains. start and stop count holders under the
 * mutex, so the first start launches the threads and the last stop joins them. The threads watch
 * only an atomic flag and never take the mutex, so joining them with it held cannot deadlock.
 */
#include "core_load.h"

#include <algorithm>
#include <cstdint>

namespace corvane::devengine {

CoreLoad::~CoreLoad() {
    std::lock_guard lock(mutex_);
    join_all();
}

void CoreLoad::start() {
    std::lock_guard lock(mutex_);
    if (holders_++ > 0) return;
    running_.store(true);
    unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) threads_.emplace_back([this] { spin(); });
}

void CoreLoad::stop() {
    std::lock_guard lock(mutex_);
    // A stop with no open start is ignored, so the count never drops below zero.
    if (holders_ == 0 || --holders_ > 0) return;
    join_all();
}

void CoreLoad::join_all() {
    // Must come before the joins, which would otherwise wait on loops that never end.
    running_.store(false);
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void CoreLoad::spin() const {
    // Integer work the compiler cannot drop, with the stop flag read between rounds.
    volatile std::uint64_t sink = 0;
    std::uint64_t value = 88172645463325252ULL;
    while (running_.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 100000; ++i) {
            value ^= value << 13;
            value ^= value >> 7;
            value ^= value << 17;
        }
        sink = sink + value;
    }
}

}  // namespace corvane::devengine
