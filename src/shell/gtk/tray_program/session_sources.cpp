/*
 * Turns three desktop signals into plain values and callbacks: whether the connection is metered,
 * whether a game runs, and that the computer has woken. The metered state comes from GLib's shared
 * network monitor, first inside the constructor and then at each change of the property. The wake
 * takes two steps: an asynchronous request for the system bus, then a subscription once the bus is
 * there. The game state is only a description of a bus property, with the test that turns its
 * value into yes or no.
 */
#include "shell/gtk/tray_program/session_sources.h"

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
    // The types of these monitors are private to GLib, so their names are compared.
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
    // The first answer comes before the constructor returns, so the callback must be ready to run
    // by then.
    report();
}

MeteredWatch::~MeteredWatch() {
    // The monitor is shared by the process and can outlive this watch, so the handler that points
    // here has to go.
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_object_unref(monitor_);
}

void MeteredWatch::report() {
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

// A count of 0 gives false, a count of 1 or 3 gives true.
const BusProperty GAME_RUNNING{G_BUS_TYPE_SESSION,
                               GAMEMODE,
                               GAMEMODE_PATH,
                               GAMEMODE,
                               "ClientCount",
                               G_VARIANT_TYPE_INT32,
                               [](GVariant* value) { return g_variant_get_int32(value) > 0; },
                               "GameMode",
                               "whether a game runs"};

WakeWatch::WakeWatch(std::function<void()> woke) : woke_(std::move(woke)), cancellable_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, on_bus, this);
}

WakeWatch::~WakeWatch() {
    // Cancelling makes a request still pending finish with an error, and on_bus then returns
    // without touching the watch, which is gone by that time.
    g_cancellable_cancel(cancellable_);
    if (bus_) {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    g_object_unref(cancellable_);
}

void WakeWatch::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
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
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going = FALSE;
            g_variant_get(parameters, "(b)", &going);
            // logind signals twice for a suspend: true before the sleep, false after it. Only
            // false calls woke_.
            if (!going) static_cast<WakeWatch*>(watch)->woke_();
        },
        self, nullptr);
}

}  // namespace corvane::gtk
