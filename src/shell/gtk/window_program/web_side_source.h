#pragma once
// Where the window gets its web side. The first request warms the GL driver on a worker thread,
// then makes the web side on the main thread, so the window shows and answers meanwhile. A driver
// that has not loaded within the limit (one that never answers) answers with the reason, and the
// next request tries again: a worker still loading is waited for once more rather than started
// twice. A released web side is made again at the next request, with the driver already loaded.
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/window_program/driver_warmer.h"
#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {

class WebSideSource {
public:
    // With the web side, or with null and the reason there is none.
    using Ready = std::function<void(WebSide* web, const std::string& error)>;

    struct Settings {
        std::shared_ptr<MainThread> main;
        std::function<void()> warm_driver;                        // on a worker thread
        std::function<std::unique_ptr<WebSide>()> make_web_side;  // main thread
        std::chrono::milliseconds limit;                          // for warming the driver
    };

    explicit WebSideSource(Settings settings);
    ~WebSideSource();
    WebSideSource(const WebSideSource&) = delete;
    WebSideSource& operator=(const WebSideSource&) = delete;

    // Main thread. Answers at once when the web side exists, else once it is made or has failed.
    void request(Ready ready);
    // Main thread: the web side stops talking to its page and goes, once no other thread holds it.
    void release();
    // Any thread: the web side, or null.
    std::shared_ptr<WebSide> current() const;
    // Before the process ends: waits at most `limit` for a worker still inside the GL driver,
    // whose exit handlers must not run under it.
    void finish(std::chrono::milliseconds limit);

private:
    void start_loading();
    void warmed();
    void make();
    void give_up();
    void answer(WebSide* web, const std::string& error);
    void stop_deadline();

    Settings settings_;
    std::vector<Ready> waiters_;
    std::shared_ptr<DriverWarmer> warmer_;  // while a worker loads the driver
    bool warm_ = false;                     // the driver is loaded; it stays loaded
    guint deadline_ = 0;
    mutable std::mutex mutex_;
    std::shared_ptr<WebSide> web_;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

}  // namespace corvane::gtk
