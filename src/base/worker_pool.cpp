#include "base/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace corvane {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [this] { return threads_ == 0; });
}

bool WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_ || threads_ >= max_threads_) {
        wake_.notify_one();
        return true;
    }
    try {
        std::thread([this] { work(); }).detach();
        ++threads_;
    } catch (const std::system_error&) {
        // No thread to spare: a busy worker takes the task when it is free; with none, it is dropped.
        if (threads_ > 0) return true;
        queue_.pop_back();
        return false;
    }
    return true;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woken =
                wake_.wait_for(lock, std::chrono::seconds(60), [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task must not take the pool down; its own answer says what went wrong.
        }
        task = nullptr;  // what the task held goes before the lock is taken again
        lock.lock();
    }
    --threads_;
    drained_.notify_all();
}

}  // namespace corvane
