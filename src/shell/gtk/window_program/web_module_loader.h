#pragma once
// Loads the web module and the GL driver on a worker thread, so the main thread never waits for
// either: together they are some hundred milliseconds of loading libraries.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {

class WebModuleLoader {
public:
    // Calls `load` on a worker thread, then the module's warm-up, then `done` with the module, or
    // with null and the error text.
    static std::shared_ptr<WebModuleLoader> start(std::function<const WebModule*(std::string& error)> load,
                                                  std::function<void(const WebModule*, const std::string&)> done);

    // Waits at most `limit` for the worker to be done. The process must not end while the worker
    // is inside the GL driver: the driver's exit handlers would run under it.
    bool wait(std::chrono::milliseconds limit);

private:
    WebModuleLoader() = default;
    void finish();

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

}  // namespace corvane::gtk
