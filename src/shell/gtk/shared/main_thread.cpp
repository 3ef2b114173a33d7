/*
 * Tasks gather in a queue under a mutex, and one idle source on GLib's default main context
 * empties it. post starts that source when none is pending, and drain runs the tasks unlocked.
 * After close, tasks are dropped until claim opens the queue again.
 */
#include "shell/gtk/shared/main_thread.h"

#include <glib.h>

namespace corvane::gtk {

std::shared_ptr<MainThread> MainThread::create() {
    return std::shared_ptr<MainThread>(new MainThread());
}

void MainThread::claim() {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
    closed_ = false;
}

bool MainThread::is_current() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void MainThread::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        return;  // `task` is destroyed here, outside the lock
    }
    queue_.push_back(std::move(task));
    if (scheduled_) return;
    scheduled_ = true;
    // The idle source keeps this object alive until it has run.
    auto* keep = new std::shared_ptr<MainThread>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainThread>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainThread>*>(data); });
}

void MainThread::close() {
    // Declared before the lock, so the dropped tasks are destroyed after it is released and their
    // destructors may post.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
}

void MainThread::drain() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(queue_);
        // Cleared before the tasks run, so that a task that posts gets a new idle source.
        scheduled_ = false;
    }
    for (auto& task : tasks) task();
}

}  // namespace corvane::gtk
