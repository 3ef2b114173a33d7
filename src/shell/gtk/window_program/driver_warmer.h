#pragma once
// Loads the GL driver on a worker thread, so the main thread never waits for it: a software
// renderer brings LLVM, some hundred milliseconds of loading libraries.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane::gtk {

class DriverWarmer {
public:
    // Calls `warm` on a worker thread, then `done` there, or `done` at once when no thread starts.
    static std::shared_ptr<DriverWarmer> start(std::function<void()> warm, std::function<void()> done);

    // Waits at most `limit` for the worker to be done. The process must not end while the worker
    // is inside the GL driver: the driver's exit handlers would run under it.
    bool wait(std::chrono::milliseconds limit);

private:
    DriverWarmer() = default;
    void finish();

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

}  // namespace corvane::gtk
