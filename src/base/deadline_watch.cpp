#include "base/deadline_watch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvane {

struct DeadlineWatch::Entry {
    std::function<void()> on_expiry;
    std::multimap<Clock::time_point, Entry*>::iterator at;  // its place among the pending watches
    bool firing = false;
    bool expired = false;
};

namespace {

// The watches by deadline, and the thread that fires them. Never destroyed: the thread may still
// wait on it while the process exits.
class Watcher {
public:
    using Pending = std::multimap<DeadlineWatch::Clock::time_point, DeadlineWatch::Entry*>;

    void add(DeadlineWatch::Clock::time_point deadline, DeadlineWatch::Entry* entry) {
        bool earliest;
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
            earliest = pending_.empty() || deadline < pending_.begin()->first;
            entry->at = pending_.emplace(deadline, entry);
        }
        // After the lock: the watcher, woken, finds it free.
        if (earliest) changed_.notify_all();
    }

    void remove(DeadlineWatch::Entry* entry) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [entry] { return !entry->firing; });
        if (!entry->expired) pending_.erase(entry->at);
    }

    bool expired(const DeadlineWatch::Entry* entry) {
        std::lock_guard lock(mutex_);
        return entry->expired;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto next = pending_.begin();
            if (DeadlineWatch::Clock::now() < next->first) {
                // A copy: while this waits, the entry may be removed and its node freed.
                const auto deadline = next->first;
                changed_.wait_until(lock, deadline);
                continue;
            }
            auto* entry = next->second;
            pending_.erase(next);
            entry->expired = entry->firing = true;
            lock.unlock();
            entry->on_expiry();
            lock.lock();
            entry->firing = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Pending pending_;
    bool started_ = false;
};

Watcher& watcher() {
    static auto* instance = new Watcher;
    return *instance;
}

}  // namespace

DeadlineWatch::DeadlineWatch(Clock::time_point deadline, std::function<void()> on_expiry)
    : entry_(new Entry{std::move(on_expiry), {}}) {
    watcher().add(deadline, entry_);
}

DeadlineWatch::~DeadlineWatch() {
    watcher().remove(entry_);
    delete entry_;
}

bool DeadlineWatch::expired() const {
    return watcher().expired(entry_);
}

}  // namespace corvane
