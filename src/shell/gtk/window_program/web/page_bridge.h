#pragma once
// The command bridge of the main window: page calls in, native events out. The native message
// handler lives in an isolated script world of the top frame only, so subframes cannot reach it;
// who may call what is decided here from the top-level page's origin, never from the message.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/worker_pool.h"
#include "shell/gtk/shared/main_thread.h"
#include "shell/shell.h"

namespace corvane::gtk {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    struct Settings {
        std::string window;  // the label of the window it serves
        AccessCheck access;
        std::function<bool(const CommandCall& call, ReplyPtr reply)> command;
        std::function<std::string()> page_origin;  // main thread; "null" when there is no page
    };

    static std::shared_ptr<PageBridge> create(std::shared_ptr<MainThread> main, WorkerPool& workers, Settings settings);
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

    // Any thread: the answer of call `id`, as the JSON text the relay expects. It reaches the page
    // after every event emitted before it, so a command's last events are never overtaken.
    void answer(std::uint64_t id, std::string answer);

private:
    PageBridge(std::shared_ptr<MainThread> main, WorkerPool& workers, Settings settings);

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void receive(JSCValue* value, WebKitScriptMessageReply* reply);
    void dispatch(CommandCall call, std::uint64_t id);
    void flush_soon();
    void flush_events();
    void events_evaluated(std::uint64_t last);
    void finish(std::uint64_t id, const std::string& answer);
    void release_answers();
    void drop_undelivered_events();

    std::shared_ptr<MainThread> main_;
    WorkerPool& workers_;
    Settings settings_;

    // Main thread only.
    WebKitUserContentManager* manager_ = nullptr;
    WebKitWebView* view_ = nullptr;
    struct PendingCall {
        WebKitScriptMessageReply* reply;
        JSCContext* context;  // of the message; the answer value is made in it
    };
    std::map<std::uint64_t, PendingCall> pending_;
    std::uint64_t next_id_ = 1;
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
