/*
 * Runs simulated jobs in order on one worker thread. Callers queue them under the mutex; the
 * worker wakes on a notification or a tick, ends the running job once its time has passed, then
 * starts the next. A job does no work of its own: it is a name, a duration and, if busy, a spell
 * of core load.
 */
#include "jobs.h"

#include <algorithm>

namespace corvane::devengine {

namespace {
constexpr std::chrono::milliseconds TICK{50};
}

// The worker starts inside the constructor and uses the other members at once, so worker_ has to
// stay the last one declared.
Jobs::Jobs(const EngineHome& home, EngineLog& log, CoreLoad& load)
    : home_(home), log_(log), load_(load), worker_([this] { work(); }) {}

Jobs::~Jobs() {
    stop();
}

bool Jobs::add(JobRequest job) {
    if (home_.paused()) return false;
    std::lock_guard lock(mutex_);
    log_.write("job queued: " + job.tool);
    waiting_.push_back(std::move(job));
    wake_.notify_all();
    return true;
}

JobsSnapshot Jobs::snapshot() {
    std::lock_guard lock(mutex_);
    JobsSnapshot snapshot;
    snapshot.waiting = waiting_.size();
    snapshot.finished = finished_;
    if (running_) {
        snapshot.tool = running_->tool;
        auto elapsed = std::chrono::steady_clock::now() - started_;
        // A duration below one millisecond is stored as 0; the floor of 1 keeps the division
        // defined. A 3000 ms job that is 750 ms in gives 0.25.
        double total = static_cast<double>(std::max<std::chrono::milliseconds::rep>(running_->duration.count(), 1));
        double done = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        snapshot.progress = std::clamp(done / total, 0.0, 1.0);
    }
    return snapshot;
}

void Jobs::stop() {
    {
        // This block must end before the join, because the worker needs the mutex to leave its
        // wait and see stopping_.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    // A job cut short never reaches finish_running, so its load is ended here and it isn't counted
    // as finished. A second stop finds nothing to join or clear.
    if (running_ && running_->busy) load_.stop();
    running_.reset();
}

void Jobs::work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        advance(lock);
        wake_.wait_for(lock, TICK);
    }
}

void Jobs::advance(std::unique_lock<std::mutex>& lock) {
    auto now = std::chrono::steady_clock::now();
    if (running_ && now - started_ >= running_->duration) finish_running();
    if (running_ || waiting_.empty()) return;
    // The pause flag is a file: look at it without holding the lock.
    lock.unlock();
    bool paused = home_.paused();
    lock.lock();
    // Conditions may have changed while the lock was open, so they are checked again before
    // front() is used.
    if (paused || running_ || waiting_.empty()) return;
    running_ = std::move(waiting_.front());
    waiting_.pop_front();
    started_ = std::chrono::steady_clock::now();
    if (running_->busy) load_.start();
    log_.write("job started: " + running_->tool);
}

void Jobs::finish_running() {
    if (running_->busy) load_.stop();
    log_.write("job finished: " + running_->tool);
    running_.reset();
    ++finished_;
}

}  // namespace corvane::devengine
