/*
 * Keeps two facts, whether a watcher owns its bus name and whether the item is registered there,
 * and calls the watcher itself when the first holds without the second. The name watch and the
 * indicator's signal update these facts and arm a one-shot timer; on_due checks them afresh before
 * it asks. A refused call arms the next timer from on_answer, so retries form a chain instead of a
 * repeating timer. The callbacks carry a bare pointer to the object, which the destructor
 * therefore detaches from its sources.
 */
#include "shell/gtk/tray_program/item_registration.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>

namespace corvane::gtk {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
// The library registers within milliseconds when it works; this is how long it gets.
constexpr guint GRACE_MS = 1000;
// The waits after refusals run 500, 1000, 2000, 4000 and then 8000 ms each: retry_ms_ starts at 0,
// is doubled, and is clamped to these two bounds.
constexpr guint FIRST_RETRY_MS = 500;
constexpr guint LAST_RETRY_MS = 8000;
constexpr int CALL_LIMIT_MS = 5000;

}  // namespace

// An element of a D-Bus path takes ASCII letters, digits and underscores, so "my-app.tray" ends as
// "my_app_tray". A letter outside ASCII gives one underscore for each of its bytes.
std::string indicator_item_path(const std::string& id) {
    std::string clean = id;
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return !g_ascii_isalnum(c); }, '_');
    return "/org/ayatana/NotificationItem/" + clean;
}

ItemRegistration::ItemRegistration(AppIndicator* indicator, std::string item_path,
                                   std::function<void(Host)> host_changed)
    : indicator_(indicator), item_path_(std::move(item_path)), host_changed_(std::move(host_changed)) {
    cancellable_ = g_cancellable_new();
    connection_handler_ =
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
    // The app's own connection, which the library exports the item on; made already by the
    // application, so this does not wait.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // host_changed is not called in this case; the caller learns of it from host().
    if (!bus_) {
        host_ = Host::Absent;
        return;
    }
    watch_ = g_bus_watch_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                            this, nullptr);
}

ItemRegistration::~ItemRegistration() {
    g_cancellable_cancel(cancellable_);  // an answer still on its way finds nothing of this
    cancel_schedule();
    if (watch_) g_bus_unwatch_name(watch_);
    // No reference is held on the indicator, so it must outlive this object.
    g_signal_handler_disconnect(indicator_, connection_handler_);
    g_clear_object(&bus_);
    g_clear_object(&cancellable_);
}

void ItemRegistration::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* registration = static_cast<ItemRegistration*>(self);
    registration->retry_ms_ = 0;
    registration->set_host(Host::Present);
    if (!registration->registered_) registration->schedule(GRACE_MS);
}

void ItemRegistration::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* registration = static_cast<ItemRegistration*>(self);
    // The registration goes with the watcher that held it; the next owner has to be told again.
    registration->registered_ = false;
    registration->cancel_schedule();
    registration->set_host(Host::Absent);
}

void ItemRegistration::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* registration = static_cast<ItemRegistration*>(self);
    registration->registered_ = connected;
    if (connected) {
        registration->cancel_schedule();
    } else if (registration->host_ == Host::Present) {
        registration->schedule(GRACE_MS);
    }
}

void ItemRegistration::set_host(Host host) {
    if (host_ == host) return;
    // Stored before the callback runs, so that host() called from inside it gives the new value.
    host_ = host;
    if (host_changed_) host_changed_(host);
}

void ItemRegistration::schedule(guint delay_ms) {
    cancel_schedule();
    due_ = g_timeout_add(delay_ms, on_due, this);
}

void ItemRegistration::cancel_schedule() {
    if (due_) g_source_remove(due_);
    due_ = 0;
}

gboolean ItemRegistration::on_due(gpointer self) {
    auto* registration = static_cast<ItemRegistration*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; cancel_schedule
    // would otherwise remove an id that no longer exists.
    registration->due_ = 0;
    // A turn skipped because a call is still unanswered is made up for: if that call fails,
    // on_answer schedules the next.
    if (registration->host_ == Host::Present && !registration->registered_ && !registration->asking_) {
        registration->register_item();
    }
    return G_SOURCE_REMOVE;
}

void ItemRegistration::register_item() {
    asking_ = true;
    g_dbus_connection_call(bus_, WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           CALL_LIMIT_MS, cancellable_, on_answer, this);
}

void ItemRegistration::on_answer(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // torn down
    }
    auto* registration = static_cast<ItemRegistration*>(self);
    registration->asking_ = false;
    if (answer) {
        g_variant_unref(answer);
        registration->registered_ = true;
        registration->retry_ms_ = 0;
        return;
    }
    g_error_free(error);
    // A watcher that is still starting may refuse; it is asked again, less and less often.
    registration->retry_ms_ = std::clamp(registration->retry_ms_ * 2, FIRST_RETRY_MS, LAST_RETRY_MS);
    // With the watcher gone no timer is armed; on_appeared starts over when one returns.
    if (registration->host_ == Host::Present) registration->schedule(registration->retry_ms_);
}

}  // namespace corvane::gtk
