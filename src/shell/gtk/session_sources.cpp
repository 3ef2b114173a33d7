/*
 * Watches three things about the session and its machine: a metered connection, running games and
 * waking from sleep. MeteredWatch reads GLib's network monitor and answers within its constructor;
 * GameWatch waits for a D-Bus proxy, then reports on each change; WakeWatch calls back on a logind
 * signal and carries no state. The two that report a state give nothing for "cannot tell" and log
 * that once. Callbacks hold bare pointers to the watches, so each destructor cancels or
 * disconnects them first.
 */
#include "shell/gtk/session_sources.h"

#include <cstdio>
#include <cstring>

namespace corvane::gtk {
namespace {

constexpr const char* GAMEMODE = "com.feralinteractive.GameMode";
constexpr const char* GAMEMODE_PATH = "/com/feralinteractive/GameMode";
constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";

// GLib's monitors that see only the kernel's routes; they never learn what a connection costs.
bool knows_cost(GNetworkMonitor* monitor) {
    // Compared by name because GLib keeps these types internal and offers no type macros for them.
    // Any other monitor is taken to know the cost.
    const char* type = G_OBJECT_TYPE_NAME(monitor);
    return std::strcmp(type, "GNetworkMonitorNetlink") != 0 && std::strcmp(type, "GNetworkMonitorBase") != 0;
}

}  // namespace

MeteredWatch::MeteredWatch(StateCallback changed) : changed_(std::move(changed)) {
    // GLib picks its monitor once, at this first call: NetworkManager's when it is on the system
    // bus then.
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    g_signal_connect_swapped(monitor_, "notify::network-metered",
                             G_CALLBACK(+[](gpointer watch) { static_cast<MeteredWatch*>(watch)->report(); }), this);
    // Calls changed_ before the constructor returns, so the callback must not rely on the finished
    // watch.
    report();
}

MeteredWatch::~MeteredWatch() {
    // The monitor is shared and can outlive this watch; a handler left connected would be called
    // with a dangling pointer.
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_object_unref(monitor_);
}

void MeteredWatch::report() {
    // Such a monitor would say "not metered" without knowing, so its answer is replaced by "cannot
    // tell".
    if (!knows_cost(monitor_)) {
        if (!said_missing_)
            std::fprintf(stderr,
                         "corvane: no NetworkManager on the system bus: cannot tell whether the connection "
                         "is metered\n");
        said_missing_ = true;
        changed_(std::nullopt);
        return;
    }
    changed_(g_network_monitor_get_network_metered(monitor_) != FALSE);
}

GameWatch::GameWatch(StateCallback changed) : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
    // Asking must not itself start GameMode. When something else starts it, the name-owner signal
    // connected in on_proxy() brings a new report.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, GAMEMODE, GAMEMODE_PATH,
                             GAMEMODE, cancellable_, on_proxy, this);
}

GameWatch::~GameWatch() {
    // A pending on_proxy() then sees the cancelled error and leaves before it touches this object.
    g_cancellable_cancel(cancellable_);
    if (proxy_) {
        g_signal_handlers_disconnect_by_data(proxy_, this);
        g_object_unref(proxy_);
    }
    g_object_unref(cancellable_);
}

void GameWatch::on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the watch is gone
    }
    auto* self = static_cast<GameWatch*>(data);
    // No proxy means no bus connection; GameMode merely not running is left to report().
    if (!proxy) {
        std::fprintf(stderr, "corvane: no session bus (%s): cannot tell whether a game runs\n", error->message);
        g_error_free(error);
        self->said_missing_ = true;
        self->changed_(std::nullopt);
        return;
    }
    self->proxy_ = proxy;
    g_signal_connect_swapped(proxy, "g-properties-changed",
                             G_CALLBACK(+[](gpointer watch) { static_cast<GameWatch*>(watch)->report(); }), self);
    g_signal_connect_swapped(proxy, "notify::g-name-owner",
                             G_CALLBACK(+[](gpointer watch) { static_cast<GameWatch*>(watch)->report(); }), self);
    self->report();
}

// A count of 0 gives false and 2 gives true. With no owner on the bus the answer is "cannot tell",
// not false, and the cached count is not looked at.
void GameWatch::report() {
    gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
    GVariant* value = owner ? g_dbus_proxy_get_cached_property(proxy_, "ClientCount") : nullptr;
    g_free(owner);
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        if (value) g_variant_unref(value);
        if (!said_missing_)
            std::fprintf(stderr, "corvane: GameMode does not answer: cannot tell whether a game runs\n");
        said_missing_ = true;
        changed_(std::nullopt);
        return;
    }
    int clients = g_variant_get_int32(value);
    g_variant_unref(value);
    changed_(clients > 0);
}

WakeWatch::WakeWatch(std::function<void()> woke) : woke_(std::move(woke)), cancellable_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, on_bus, this);
}

WakeWatch::~WakeWatch() {
    g_cancellable_cancel(cancellable_);
    if (bus_) {
        // The bus connection is shared within the process and may live on after the unref below,
        // so the subscription has to be ended explicitly.
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    g_object_unref(cancellable_);
}

void WakeWatch::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // A cancelled request also lands here, before `data` is used, as the watch may be gone by
    // then.
    if (!bus) {
        g_error_free(error);  // cancelled, or no system bus: the poll's tick is all there is
        return;
    }
    auto* self = static_cast<WakeWatch*>(data);
    self->bus_ = bus;
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, LOGIND, LOGIND_MANAGER, "PrepareForSleep", LOGIND_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer watch) {
            // The arguments come from another process, and g_variant_get() needs a value that fits
            // its format string.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going = FALSE;
            g_variant_get(parameters, "(b)", &going);
            // logind sends true just before sleep and false after waking, so only false counts.
            if (!going) static_cast<WakeWatch*>(watch)->woke_();
        },
        self, nullptr);
}

}  // namespace corvane::gtk
