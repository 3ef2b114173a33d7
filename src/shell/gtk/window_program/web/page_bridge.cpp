/*
 * Passes calls from the page's scripts to a relay callback, and brings answers and events back
 * into the page. A call waits in pending_ under a fresh id until answer() is given that id; the
 * answer is then held on the main thread until the events emitted before it have been evaluated.
 * Events queue up under a mutex from emit_item() and leave in batches, one evaluation at a time,
 * and each finished evaluation releases the answers that waited for it. The mutex guards the
 * queue, the emitted count and the flush flag; pending calls and held answers are handled on the
 * main thread without it.
 */
#include "shell/gtk/window_program/web/page_bridge.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "shell/gtk/channel/page_answer.h"
#include "shell/gtk/window_program/web/bridge_scripts.h"

namespace corvane::gtk {

namespace {

// One evaluation carries at most this much, so the page stays responsive under a flood.
constexpr std::size_t MAX_BATCH_EVENTS = 1000;
// 524288 bytes, tested before an event is added, so the last event of a batch may take it beyond
// this.
constexpr std::size_t MAX_BATCH_BYTES = 1 << 19;
// A steady trickle of events still costs at most this many evaluations a second.
constexpr gint64 MIN_FLUSH_INTERVAL_US = 8000;

void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& answer) {
    JSCValue* value = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Ids of calls, never given twice in the process, so an answer meant for a bridge that went
// cannot reach a later one.
std::uint64_t next_call_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

// An empty error means that name and args can be used.
struct ParsedCall {
    std::string name;
    nlohmann::json args;
    std::string error;
};

ParsedCall parse_call(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {{}, {}, "malformed call"};
    gchar* raw = jsc_value_to_string(value);
    // The last argument turns exceptions off: bad text yields a discarded value, which the next
    // line tests.
    auto message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (message.is_discarded() || !message.is_object()) return {{}, {}, "malformed call"};
    auto name = message.find("name");
    if (name == message.end() || !name->is_string()) return {{}, {}, "malformed call: no command name"};
    ParsedCall call{name->get<std::string>(), nlohmann::json::object(), {}};
    auto args = message.find("args");
    // Missing or null arguments leave the empty object set above. {"name":"open"} runs with {},
    // while {"name":"open","args":[1]} is refused with an error that names the command.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            call.error = "the arguments of " + call.name + " are not an object";
        else
            call.args = std::move(*args);
    }
    return call;
}

}  // namespace

// The bridge has to be owned by a shared_ptr, because answer(), emit_item() and the flushes reach
// it through weak_from_this().
std::shared_ptr<PageBridge> PageBridge::create(std::shared_ptr<MainThread> main, Settings settings) {
    return std::shared_ptr<PageBridge>(new PageBridge(std::move(main), std::move(settings)));
}

PageBridge::PageBridge(std::shared_ptr<MainThread> main, Settings settings)
    : main_(std::move(main)), settings_(std::move(settings)) {}

PageBridge::~PageBridge() {
    detach();
}

// The signal carries a bare pointer to this bridge, so detach() must disconnect it before the
// object goes. The reference taken here keeps the manager alive for that.
void PageBridge::attach(WebKitUserContentManager* manager) {
    manager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER, BRIDGE_WORLD);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                     G_CALLBACK(on_message), this);

    // Goes into the same script world as the handler registered above, the only place where it can
    // find it. The shim below goes into the page's own world, where page scripts can see it.
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(BRIDGE_RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);

    WebKitUserScript* shim = webkit_user_script_new(BRIDGE_SHIM_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, shim);
    webkit_user_script_unref(shim);
}

void PageBridge::set_view(WebKitWebView* view) {
    view_ = view;
    if (view_) return;
    // Dropping the events first counts them as delivered, so the release that follows lets every
    // held answer go.
    drop_undelivered_events();
    release_answers();
}

// Main thread. Without a page nothing sent will be evaluated, so no answer waits for it.
void PageBridge::drop_undelivered_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
    // With 7 emitted and 4 delivered, an answer held for event 6 would otherwise wait for good.
    delivered_events_ = emitted_events_;
    flush_scheduled_ = false;
}

// Every open call gets an error, so no promise in the page is left hanging. A second run, such as
// the destructor's after an explicit detach, finds nothing pending and no manager.
void PageBridge::detach() {
    view_ = nullptr;
    for (auto& [id, call] : pending_) {
        answer_now(call.reply, call.context, answer_error("the window closed"));
        webkit_script_message_reply_unref(call.reply);
        g_object_unref(call.context);
    }
    pending_.clear();
    held_answers_.clear();
    if (manager_) {
        g_signal_handlers_disconnect_by_data(manager_, this);
        webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, BRIDGE_HANDLER, BRIDGE_WORLD);
        g_clear_object(&manager_);
    }
    drop_undelivered_events();
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    static_cast<PageBridge*>(self)->receive(value, reply);
    // Tells WebKit that the reply is taken care of, though it may be given long after this
    // returns.
    return TRUE;
}

void PageBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    ParsedCall parsed = parse_call(value);
    if (!parsed.error.empty()) return answer_now(reply, context, answer_error(parsed.error));

    // The caller's origin is the committed top-level page's, whatever the message claims.
    std::string origin = settings_.page_origin ? settings_.page_origin() : "null";
    std::uint64_t id = next_call_id();
    // Both references are held until finish() or detach() ends the call. A malformed call was
    // answered above and never gets an entry.
    pending_[id] = {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    if (settings_.relay) {
        settings_.relay(
            id, CommandCall{settings_.window, std::move(origin), std::move(parsed.name), std::move(parsed.args)});
    }
}

// Remembers the last event emitted so far. If 5 are emitted and 3 delivered, the answer carries 5
// and waits for the batch that ends with event 5 or later. If the bridge is gone before the posted
// step runs, the answer is dropped.
void PageBridge::answer(std::uint64_t id, std::string answer) {
    std::uint64_t after_event;
    {
        std::lock_guard lock(events_mutex_);
        after_event = emitted_events_;
    }
    main_->post([bridge = weak_from_this(), id, after_event, answer = std::move(answer)]() mutable {
        auto alive = bridge.lock();
        if (!alive) return;
        alive->held_answers_.push_back({id, after_event, std::move(answer)});
        alive->release_answers();
    });
}

// Main thread. Answers leave in the order given, each once its events are in the page.
void PageBridge::release_answers() {
    // Only the front is tested, so an answer behind a waiting one waits as well, even if its own
    // events are already in the page.
    while (!held_answers_.empty() && held_answers_.front().after_event <= delivered_events_) {
        HeldAnswer held = std::move(held_answers_.front());
        held_answers_.pop_front();
        finish(held.id, held.answer);
    }
}

void PageBridge::finish(std::uint64_t id, const std::string& answer) {
    auto found = pending_.find(id);
    // An id that was already answered, here or by detach(), is ignored.
    if (found == pending_.end()) return;
    PendingCall call = found->second;
    pending_.erase(found);
    answer_now(call.reply, call.context, answer);
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
}

// The item is pasted into a JSON array unchanged, so it must be valid JSON text itself. It is
// numbered and queued under one lock, which keeps the queue in number order.
void PageBridge::emit_item(std::string item) {
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back({++emitted_events_, std::move(item)});
        // The flag stays set from the first queued event until the queue is found empty, so a
        // burst posts one flush, not one for each event.
        if (flush_scheduled_) return;
        flush_scheduled_ = true;
    }
    main_->post([bridge = weak_from_this()] {
        if (auto alive = bridge.lock()) alive->flush_soon();
    });
}

// Main thread: flushes now, or once the last flush is far enough behind.
void PageBridge::flush_soon() {
    // If the last flush was 3000 µs ago, 5000 remain and the timer gets 5000 / 1000 + 1 = 6 ms;
    // the added one keeps the division from firing it early.
    gint64 wait = last_flush_ + MIN_FLUSH_INTERVAL_US - g_get_monotonic_time();
    if (wait <= 0) return flush_events();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000 + 1),
        [](gpointer data) -> gboolean {
            if (auto alive = static_cast<std::weak_ptr<PageBridge>*>(data)->lock()) alive->flush_events();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<PageBridge>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<PageBridge>*>(data); });
}

// Main thread. One evaluation at a time: while the page digests a batch, later events gather
// into the next one.
void PageBridge::flush_events() {
    last_flush_ = g_get_monotonic_time();
    if (!view_) {
        drop_undelivered_events();
        return release_answers();
    }
    std::string batch = "[";
    std::uint64_t last = 0;
    {
        std::lock_guard lock(events_mutex_);
        std::size_t count = 0;
        while (!events_.empty() && count < MAX_BATCH_EVENTS && batch.size() < MAX_BATCH_BYTES) {
            if (count++ > 0) batch += ',';
            batch += events_.front().text;
            last = events_.front().number;
            events_.pop_front();
        }
        // Cleared only when nothing was taken. Otherwise it stays set while the page evaluates,
        // and events_evaluated() carries on from there.
        if (count == 0) flush_scheduled_ = false;
    }
    // Numbers are incremented before use, so 0 can mean that no event was taken.
    if (last == 0) return release_answers();
    batch += ']';
    // Dumping the batch as a JSON string quotes it into a script literal: [{"event":"a"}] arrives
    // as text, which the shim parses. Where the relay is not there, the script does nothing.
    std::string script = "window.__corvaneRelay && window.__corvaneRelay.deliver(" +
                         nlohmann::json(std::move(batch)).dump(-1, ' ', false) + ");";
    struct Evaluation {
        std::weak_ptr<PageBridge> bridge;
        std::uint64_t last;
    };
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), BRIDGE_WORLD, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the allocation made for this call, so it is freed even if the bridge has
            // gone meanwhile.
            std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) g_object_unref(value);
            if (auto alive = evaluation->bridge.lock()) alive->events_evaluated(evaluation->last);
        },
        new Evaluation{weak_from_this(), last});
}

// Main thread. Whether the page took the batch or the evaluation failed, it is behind us.
void PageBridge::events_evaluated(std::uint64_t last) {
    // A drop during the evaluation may have moved the count ahead: if it stands at 9 and this
    // batch ended at 6, it must stay 9.
    delivered_events_ = std::max(delivered_events_, last);
    release_answers();
    {
        std::lock_guard lock(events_mutex_);
        // Tested and cleared under the lock that emit_item() takes: an event queued at the same
        // moment is either seen here or finds the flag down and posts its own flush.
        if (events_.empty()) {
            flush_scheduled_ = false;
            return;
        }
    }
    flush_soon();
}

}  // namespace corvane::gtk
