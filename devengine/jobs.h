#pragma once
// Simulated jobs: a queue worked off one at a time, so health can show a tool and its progress.
// While worker.pause exists no job is accepted and none that waits is started.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core_load.h"
#include "engine_home.h"
#include "engine_log.h"

namespace corvane::devengine {

struct JobRequest {
    std::string tool;
    std::chrono::milliseconds duration;
    // Keeps every core busy while it runs.
    bool busy = false;
};

struct JobsSnapshot {
    std::optional<std::string> tool;  // set while a job runs
    double progress = 0;              // fraction done of the running job
    std::size_t waiting = 0;
    std::size_t finished = 0;
};

class Jobs {
public:
    Jobs(const EngineHome& home, EngineLog& log, CoreLoad& load);
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // False when new jobs are paused.
    bool add(JobRequest job);
    JobsSnapshot snapshot();
    void stop();

private:
    void work();
    void advance(std::unique_lock<std::mutex>& lock);
    void finish_running();

    const EngineHome& home_;
    EngineLog& log_;
    CoreLoad& load_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<JobRequest> waiting_;
    std::optional<JobRequest> running_;
    std::chrono::steady_clock::time_point started_;
    std::size_t finished_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace corvane::devengine
