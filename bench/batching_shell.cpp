/*
 * Turns each emitted event into JSON text on the caller's thread, then lets one worker thread join
 * the queued texts into script strings that are built and dropped. One mutex guards the queue,
 * both counters and the stop flag. One condition variable serves both directions: emit wakes the
 * worker, and a finished batch wakes wait_until_delivered.
 */
#include "batching_shell.h"

#include <benchmark/benchmark.h>

namespace corvane::bench {
namespace {

constexpr std::size_t MAX_BATCH_EVENTS = 1000;
constexpr std::size_t MAX_BATCH_BYTES = 1 << 19;

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// main_ is declared last, so the thread starts when the fields it uses already exist.
BatchingShell::BatchingShell(std::string resource_dir)
    : resource_dir_(std::move(resource_dir)), main_([this] { deliver_batches(); }) {}

BatchingShell::~BatchingShell() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    main_.join();
}

void BatchingShell::emit(const std::string& event, const nlohmann::json& payload) {
    std::string item = json_text({{"event", event}, {"payload", payload}});
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(item));
        ++emitted_;
    }
    changed_.notify_all();
}

std::size_t BatchingShell::wait_until_delivered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return delivered_ == emitted_; });
    return delivered_;
}

void BatchingShell::deliver_batches() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !events_.empty(); });
        if (stopping_) return;
        std::string batch = "[";
        std::size_t count = 0;
        // Both limits are checked before an event is added, so the last one may carry the batch
        // past 512 KiB.
        while (!events_.empty() && count < MAX_BATCH_EVENTS && batch.size() < MAX_BATCH_BYTES) {
            if (count++ > 0) batch += ',';
            batch += events_.front();
            events_.pop_front();
        }
        batch += ']';
        lock.unlock();
        std::string script = "window.__corvaneRelay && window.__corvaneRelay.deliver(" +
                             nlohmann::json(std::move(batch)).dump(-1, ' ', false) + ");";
        benchmark::DoNotOptimize(script.data());
        lock.lock();
        // Counted after the script text is built, so a waiter's time includes that work.
        delivered_ += count;
        changed_.notify_all();
    }
}

}  // namespace corvane::bench
