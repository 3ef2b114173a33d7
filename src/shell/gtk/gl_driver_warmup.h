#pragma once
// Loads the system's GL driver on a worker thread before WebKit asks for it on the main thread.
//
// Making the first web context opens an EGL display, and with it the GL driver: tens of MiB of
// code (a software renderer brings LLVM) whose loading blocks the main thread for 100 ms or more.
// Opened here first, on a thread of its own, the driver is already in the process when WebKit's
// turn comes, and WebKit's display opens in a few milliseconds.
//
// Best effort: where no EGL display can be opened this way (another vendor's driver, no GPU
// access), the answer still comes, and WebKit opens its display as it always did.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane::gtk {

class GlDriverWarmup {
public:
    // Calls `done` on the worker thread once the driver is loaded or could not be.
    static std::shared_ptr<GlDriverWarmup> start(std::function<void()> done);

    // Waits at most `limit` for the worker to be done. The process must not end while the worker
    // is inside the driver: the driver's exit handlers would run under it.
    bool wait(std::chrono::milliseconds limit);

private:
    GlDriverWarmup() = default;
    void finish();

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

}  // namespace corvane::gtk
