#pragma once
// Runs asynchronous commands and blocking work off the main thread. Threads are added while
// every worker is busy (a setup run holds one for many minutes) and leave after a minute idle.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 32);
    ~WorkerPool();  // shutdown()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task. False when the pool is shutting down, or has no thread and cannot make one:
    // the task is then dropped.
    bool spawn(std::function<void()> task);

    // Takes no more tasks, lets the running and queued ones finish and returns when every worker
    // has left. Idle workers leave at once, not after their idle minute.
    void shutdown();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace corvane
