/*
 * Hands out one shared web side, made on demand on the main thread. A request is answered at once
 * if one exists; otherwise it queues until the driver is warm and make() runs, or until the
 * deadline calls give_up(). The mutex guards only the pointer to the web side; the queue, the
 * timer and the flags belong to the main thread.
 */
#include "shell/gtk/window_program/web_side_source.h"

#include <utility>

#include "base/i18n.h"

namespace corvane::gtk {

WebSideSource::WebSideSource(Settings settings) : settings_(std::move(settings)) {}

WebSideSource::~WebSideSource() {
    stop_deadline();
}

void WebSideSource::request(Ready ready) {
    if (auto web = current()) {
        ready(web.get(), std::string());
        return;
    }
    if (warm_) {
        waiters_.push_back(std::move(ready));
        make();
        return;
    }
    waiters_.push_back(std::move(ready));
    // One timer serves all who wait: with a limit of 10 s, a request that joins 4 s after the
    // first has 6 s left.
    if (deadline_ == 0) {
        deadline_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(settings_.limit.count()),
            [](gpointer self) {
                static_cast<WebSideSource*>(self)->deadline_ = 0;
                static_cast<WebSideSource*>(self)->give_up();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    if (!warmer_) start_loading();
}

void WebSideSource::start_loading() {
    warmer_ = DriverWarmer::start(settings_.warm_driver, [main = std::weak_ptr<MainThread>(settings_.main),
                                                          alive = std::weak_ptr<bool>(lifetime_), this] {
        auto thread = main.lock();
        if (!thread) return;
        // The lifetime is checked inside the posted task, on the main thread, so the object cannot
        // go between the check and the call.
        thread->post([alive, this] {
            if (!alive.expired()) warmed();
        });
    });
}

// After a missed deadline nobody may be waiting: then only the warmth is noted, and the next
// request makes the web side.
void WebSideSource::warmed() {
    warmer_.reset();
    stop_deadline();
    warm_ = true;
    if (!waiters_.empty()) make();
}

void WebSideSource::make() {
    // The web side holds WebKit's objects: it goes on the main thread, whichever thread drops it last.
    std::shared_ptr<WebSide> web(settings_.make_web_side().release(), [main = settings_.main](WebSide* side) {
        if (main->is_current())
            delete side;
        else
            main->post([side] { delete side; });
    });
    {
        // The lock ends before the waiters run, as one of them may call current(), which takes it
        // again.
        std::lock_guard lock(mutex_);
        web_ = web;
    }
    answer(web.get(), std::string());
}

// The worker is still inside the driver: the window says so, and the next request
// waits for the same worker again.
void WebSideSource::give_up() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.limit).count();
    answer(nullptr, format_text(tr("the graphics driver did not load within %s s"), {locale_number(seconds)}));
}

void WebSideSource::answer(WebSide* web, const std::string& error) {
    // The list is emptied first, since a callback may call request() and add to it while the loop
    // runs.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& ready : waiters) ready(web, error);
}

void WebSideSource::release() {
    std::shared_ptr<WebSide> web;
    {
        std::lock_guard lock(mutex_);
        web.swap(web_);
    }
    if (web) web->detach();
}

std::shared_ptr<WebSide> WebSideSource::current() const {
    std::lock_guard lock(mutex_);
    return web_;
}

// Those still waiting are dropped without an answer.
void WebSideSource::finish(std::chrono::milliseconds limit) {
    stop_deadline();
    waiters_.clear();
    if (warmer_) warmer_->wait(limit);
}

void WebSideSource::stop_deadline() {
    if (deadline_ == 0) return;
    g_source_remove(deadline_);
    deadline_ = 0;
}

}  // namespace corvane::gtk
