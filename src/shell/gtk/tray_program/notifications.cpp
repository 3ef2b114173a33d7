#include "shell/gtk/tray_program/notifications.h"

#include <cstdio>
#include <memory>

namespace corvane::gtk {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* SERVICE_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVICE_INTERFACE = "org.freedesktop.Notifications";
constexpr gint32 SERVICE_DEFAULT_EXPIRY = -1;
// How long the last notices may take to leave when the app exits or restarts.
constexpr guint FLUSH_LIMIT_MS = 1000;

bool cancelled(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Waits, within FLUSH_LIMIT_MS, until the messages queued on `bus` are written to its socket: a
// notice sent just before a restart ("Corvane updated") is not lost with the process. The wait
// runs a context of its own, so nothing else of the app's runs meanwhile.
void flush_bounded(GDBusConnection* bus) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Shared with the flush's answer, which may come after this has given up waiting.
    auto flushed = std::make_shared<bool>(false);
    g_dbus_connection_flush(
        bus, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            auto* flag = static_cast<std::shared_ptr<bool>*>(data);
            **flag = true;
            delete flag;
        },
        new std::shared_ptr<bool>(flushed));
    bool over = false;
    GSource* limit = g_timeout_source_new(FLUSH_LIMIT_MS);
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &over, nullptr);
    g_source_attach(limit, context);
    while (!*flushed && !over) g_main_context_iteration(context, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace

// What an answer needs to find its notice: the tag it was sent for (none for an untagged one).
struct Notifications::Call {
    Notifications* self;
    std::string tag;
    bool tagged;
};

Notifications::Notifications(GDBusConnection* bus, Identity identity, std::chrono::milliseconds call_limit)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      identity_(std::move(identity)),
      call_limit_ms_(static_cast<int>(call_limit.count())),
      cancellable_(g_cancellable_new()) {}

Notifications::~Notifications() {
    if (sent_) flush_bounded(bus_);
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_object_unref(bus_);
}

void Notifications::show(const std::string& title, const std::string& body) {
    send_notify(title, body, 0, new Call{this, {}, false});
}

void Notifications::show_tagged(const std::string& tag, const std::string& title, const std::string& body) {
    tagged_[tag].waiting.push_back({false, title, body});
    next_step(tag);
}

void Notifications::withdraw(const std::string& tag) {
    auto found = tagged_.find(tag);
    if (found == tagged_.end()) return;  // never shown, or closed already
    found->second.waiting.push_back({true, {}, {}});
    next_step(tag);
}

// Sends the tag's next step once the one before has its answer; forgets a tag with nothing left.
void Notifications::next_step(const std::string& tag) {
    auto found = tagged_.find(tag);
    if (found == tagged_.end()) return;
    Tagged& state = found->second;
    while (!state.busy && !state.waiting.empty()) {
        Step step = std::move(state.waiting.front());
        state.waiting.pop_front();
        if (!step.withdraw) {
            state.busy = true;
            send_notify(step.title, step.body, state.id, new Call{this, tag, true});
        } else if (state.id != 0) {
            state.busy = true;
            send_close(state.id, new Call{this, tag, true});
        }
    }
    if (!state.busy && state.id == 0) tagged_.erase(found);
}

void Notifications::send_notify(const std::string& title, const std::string& body, guint32 replaces_id, Call* call) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity_.desktop_entry.c_str()));
    GVariant* parameters =
        g_variant_new("(susss@asa{sv}i)", identity_.app_name.c_str(), replaces_id, identity_.icon.c_str(),
                      title.c_str(), body.c_str(), g_variant_new_strv(nullptr, 0), &hints, SERVICE_DEFAULT_EXPIRY);
    // The service may be started by the bus for this call (auto start), within the same limit.
    sent_ = true;
    g_dbus_connection_call(bus_, SERVICE, SERVICE_PATH, SERVICE_INTERFACE, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, call_limit_ms_, cancellable_, on_notify_answer, call);
}

void Notifications::send_close(guint32 id, Call* call) {
    g_dbus_connection_call(bus_, SERVICE, SERVICE_PATH, SERVICE_INTERFACE, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, call_limit_ms_, cancellable_,
                           on_close_answer, call);
}

void Notifications::on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        delete call;
        return;
    }
    Notifications* self = call->self;
    guint32 id = 0;
    if (answer) {
        g_variant_get(answer, "(u)", &id);
        g_variant_unref(answer);
        self->notice_shown();
    } else {
        self->notice_failed(error);
        g_error_free(error);
    }
    if (call->tagged) {
        auto found = self->tagged_.find(call->tag);
        if (found != self->tagged_.end()) {
            found->second.busy = false;
            // A notice the service did not take leaves the one it was to replace, if any, in place.
            if (id != 0) found->second.id = id;
            self->next_step(call->tag);
        }
    }
    delete call;
}

void Notifications::on_close_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer) g_variant_unref(answer);
    bool gone = cancelled(error);
    // Any other error is no news: the user may have dismissed the notice already.
    g_clear_error(&error);
    if (!gone) {
        Notifications* self = call->self;
        auto found = self->tagged_.find(call->tag);
        if (found != self->tagged_.end()) {
            found->second.busy = false;
            found->second.id = 0;
            self->next_step(call->tag);
        }
    }
    delete call;
}

// Said once while the service fails, not for every notice; said again after it answered.
void Notifications::notice_failed(const GError* error) {
    if (failing_) return;
    failing_ = true;
    GError* plain = g_error_copy(error);
    g_dbus_error_strip_remote_error(plain);
    std::fprintf(stderr, "corvane: the desktop's notification service did not take a notice: %s\n", plain->message);
    g_error_free(plain);
}

void Notifications::notice_shown() {
    failing_ = false;
}

}  // namespace corvane::gtk
