#pragma once
// Work that keeps every processor core busy, as a real engine's job does: one spinning thread a
// core, at the engine's own priority (threads inherit the engine's niceness). For measuring how
// the user's own programs fare beside a busy engine.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::devengine {

class CoreLoad {
public:
    CoreLoad() = default;
    ~CoreLoad();
    CoreLoad(const CoreLoad&) = delete;
    CoreLoad& operator=(const CoreLoad&) = delete;

    // Each start needs its stop; the cores stay busy while any start is open.
    void start();
    void stop();

private:
    void spin() const;
    void join_all();

    std::mutex mutex_;
    int holders_ = 0;
    std::atomic<bool> running_{false};
    std::vector<std::thread> threads_;
};

}  // namespace corvane::devengine
