#pragma once
// The command bridge of the main window: page calls in, native events out. The native message
// handler lives in an isolated script world of the top frame only, so subframes cannot reach it.
// It is a relay: each call goes on as it came, under an id of its own, with the origin of the
// committed top-level page (never what the page sent); who may call what is decided by whoever
// answers it. Main thread only, but for emit_item and answer.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/shared/main_thread.h"
#include "shell/shell.h"

namespace corvane::gtk {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    struct Settings {
        std::string window;  // the label of the window it serves
        // Main thread: a call of the page, answered later through answer(id, …).
        std::function<void(std::uint64_t id, CommandCall call)> relay;
        std::function<std::string()> page_origin;  // main thread; "null" when there is no page
    };

    static std::shared_ptr<PageBridge> create(std::shared_ptr<MainThread> main, Settings settings);
    ~PageBridge();

    // Main thread: puts the scripts and the message handler into a web view's content manager
    // before it loads anything; later events are evaluated in `view`.
    void attach(WebKitUserContentManager* manager);
    void set_view(WebKitWebView* view);
    // Main thread: answers every pending call and stops talking to the view.
    void detach();

    // Any thread: an event, the JSON text {"event":…,"payload":…} the app wrote. Events are
    // delivered in order, many to one script evaluation.
    void emit_item(std::string item);

    // Any thread: the answer of call `id`, as the JSON text the page gets (page_answer.h). It
    // reaches the page after every event emitted before it, so a command's last events are never
    // overtaken. An id that is not pending (answered, or of a page that went) is dropped.
    void answer(std::uint64_t id, std::string answer);

private:
    PageBridge(std::shared_ptr<MainThread> main, Settings settings);

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void receive(JSCValue* value, WebKitScriptMessageReply* reply);
    void flush_soon();
    void flush_events();
    void events_evaluated(std::uint64_t last);
    void finish(std::uint64_t id, const std::string& answer);
    void release_answers();
    void drop_undelivered_events();

    std::shared_ptr<MainThread> main_;
    Settings settings_;

    // Main thread only.
    WebKitUserContentManager* manager_ = nullptr;
    WebKitWebView* view_ = nullptr;
    struct PendingCall {
        WebKitScriptMessageReply* reply;
        JSCContext* context;  // of the message; the answer value is made in it
    };
    std::map<std::uint64_t, PendingCall> pending_;
    gint64 last_flush_ = 0;
    // Answers wait here until the page has taken every event emitted before them.
    struct HeldAnswer {
        std::uint64_t id;
        std::uint64_t after_event;
        std::string answer;
    };
    std::deque<HeldAnswer> held_answers_;
    std::uint64_t delivered_events_ = 0;  // events are numbered from 1 in the order emitted

    std::mutex events_mutex_;
    struct QueuedEvent {
        std::uint64_t number;
        std::string text;  // JSON {event, payload}
    };
    std::deque<QueuedEvent> events_;
    std::uint64_t emitted_events_ = 0;
    bool flush_scheduled_ = false;  // a flush is posted or an evaluation is running
};

}  // namespace corvane::gtk
