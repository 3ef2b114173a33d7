#pragma once
// Carries tasks from any thread to the GTK main thread, in the order they were posted.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::gtk {

class MainThread : public std::enable_shared_from_this<MainThread> {
public:
    static std::shared_ptr<MainThread> create();

    // The calling thread becomes the main thread; tasks posted so far run once its loop runs.
    void claim();
    bool is_current() const;

    // Queues a task; several queued tasks run together in one pass of the loop.
    void post(std::function<void()> task);
    // Drops every queued task and every later one (the loop has ended).
    void close();

    // Runs `task` on the main thread and waits for it at most `limit`; runs it in place when
    // called on the main thread. Nothing when the main thread did not get to it in time.
    template <typename T>
    std::optional<T> call(std::function<T()> task, std::chrono::milliseconds limit);

private:
    MainThread() = default;
    void drain();

    mutable std::mutex mutex_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
    bool closed_ = false;
};

template <typename T>
std::optional<T> MainThread::call(std::function<T()> task, std::chrono::milliseconds limit) {
    if (is_current()) return task();
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto outcome = std::make_shared<Outcome>();
    post([outcome, task = std::move(task)] {
        T value = task();
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait_for(lock, limit, [&] { return outcome->value.has_value(); });
    return outcome->value;
}

}  // namespace corvane::gtk
