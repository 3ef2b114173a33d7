/*
 * Runs queued tasks on detached threads, with one mutex guarding the queue, the counts and the
 * stop flag. spawn queues a task, then wakes a worker or starts one; work empties the queue before
 * it looks at stopping_, so tasks queued before destruction still run and later ones are dropped.
 */
#include "shell/gtk/command_workers.h"

#include <chrono>

namespace corvane::gtk {

namespace {
constexpr auto IDLE_LIFETIME = std::chrono::seconds(30);
// Commands answer quickly or hand long work on; a page that floods calls only makes a queue.
constexpr std::size_t MAX_THREADS = 16;
}

CommandWorkers::~CommandWorkers() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_gone_.wait(lock, [this] { return threads_ == 0; });
}

void CommandWorkers::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // A woken worker counts as idle until it holds the mutex again, hence the comparison with the
    // queue's length: two tasks queued and one idle worker start another thread.
    if (queue_.size() <= idle_ || threads_ >= MAX_THREADS) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { work(); }).detach();
}

void CommandWorkers::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            // Destroys what the task captured while the mutex is free, so a destructor there may
            // call spawn.
            task = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        bool woken = wake_.wait_for(lock, IDLE_LIFETIME, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) break;
    }
    --threads_;
    all_gone_.notify_all();
}

}  // namespace corvane::gtk
