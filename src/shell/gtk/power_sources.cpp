/*
 * Turns news from the system bus into an optional bool for each watch's callback. BatteryWatch
 * gets a D-Bus proxy asynchronously, while PowerSaverWatch pairs GLib's monitor with a watch on
 * the daemon's bus name. In both, every signal leads to report(), which reads the current state
 * afresh instead of trusting the signal's contents. said_missing_ keeps the log to one line per
 * watch, though the callback still gets each "cannot tell".
 */
#include "shell/gtk/power_sources.h"

#include <cstdio>

namespace corvane::gtk {
namespace {

constexpr const char* UPOWER = "org.freedesktop.UPower";
constexpr const char* UPOWER_PATH = "/org/freedesktop/UPower";
// The name GLib's monitor listens to.
constexpr const char* POWER_PROFILES = "net.hadess.PowerProfiles";

}  // namespace

BatteryWatch::BatteryWatch(StateCallback changed) : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
    // Not started for this app's sake: a system that runs UPower has it running already.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr, UPOWER,
                             UPOWER_PATH, UPOWER, cancellable_, on_proxy, this);
}

BatteryWatch::~BatteryWatch() {
    // Makes a proxy request still under way end as cancelled, so on_proxy() returns without using
    // this object.
    g_cancellable_cancel(cancellable_);
    if (proxy_) {
        g_signal_handlers_disconnect_by_data(proxy_, this);
        g_object_unref(proxy_);
    }
    g_object_unref(cancellable_);
}

void BatteryWatch::on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    // Checked before `data` is cast, since after a cancel it points to a destroyed watch.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the watch is gone
    }
    auto* self = static_cast<BatteryWatch*>(data);
    // Means the proxy could not be made at all. A missing UPower still yields a proxy, one without
    // a name owner, and report() deals with that.
    if (!proxy) {
        std::fprintf(stderr, "corvane: no system bus (%s): cannot tell whether on battery\n", error->message);
        g_error_free(error);
        self->said_missing_ = true;
        self->changed_(std::nullopt);
        return;
    }
    self->proxy_ = proxy;
    g_signal_connect_swapped(proxy, "g-properties-changed",
                             G_CALLBACK(+[](gpointer watch) { static_cast<BatteryWatch*>(watch)->report(); }), self);
    // Tells of UPower starting or stopping later, so the answer can change from "cannot tell" to a
    // real one and back.
    g_signal_connect_swapped(proxy, "notify::g-name-owner",
                             G_CALLBACK(+[](gpointer watch) { static_cast<BatteryWatch*>(watch)->report(); }), self);
    self->report();
}

void BatteryWatch::report() {
    gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
    // Without an owner nobody vouches for the property, so it is not read. The type is checked
    // below because g_variant_get_boolean() accepts nothing but a boolean.
    GVariant* value = owner ? g_dbus_proxy_get_cached_property(proxy_, "OnBattery") : nullptr;
    g_free(owner);
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        if (value) g_variant_unref(value);
        if (!said_missing_) std::fprintf(stderr, "corvane: UPower does not answer: cannot tell whether on battery\n");
        said_missing_ = true;
        changed_(std::nullopt);
        return;
    }
    bool on_battery = g_variant_get_boolean(value);
    g_variant_unref(value);
    changed_(on_battery);
}

PowerSaverWatch::PowerSaverWatch(StateCallback changed) : changed_(std::move(changed)) {
    monitor_ = g_power_profile_monitor_dup_default();
    if (monitor_)
        g_signal_connect_swapped(monitor_, "notify::power-saver-enabled",
                                 G_CALLBACK(+[](gpointer watch) { static_cast<PowerSaverWatch*>(watch)->report(); }),
                                 this);
    // GLib calls one of the two handlers from the main loop once it knows whether the name has an
    // owner, so a first report comes even if nothing changes.
    name_watch_ = g_bus_watch_name(
        G_BUS_TYPE_SYSTEM, POWER_PROFILES, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer watch) {
            static_cast<PowerSaverWatch*>(watch)->daemon_ = true;
            static_cast<PowerSaverWatch*>(watch)->report();
        },
        [](GDBusConnection*, const gchar*, gpointer watch) {
            static_cast<PowerSaverWatch*>(watch)->daemon_ = false;
            static_cast<PowerSaverWatch*>(watch)->report();
        },
        this, nullptr);
}

PowerSaverWatch::~PowerSaverWatch() {
    // Both sources carry a bare `this`, so both must be let go before the object is.
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    if (monitor_) {
        g_signal_handlers_disconnect_by_data(monitor_, this);
        g_object_unref(monitor_);
    }
}

void PowerSaverWatch::report() {
    if (!monitor_ || !daemon_) {
        if (!said_missing_)
            std::fprintf(stderr,
                         "corvane: no power-profiles-daemon on the system bus: cannot tell whether "
                         "power saver is on\n");
        said_missing_ = true;
        changed_(std::nullopt);
        return;
    }
    changed_(g_power_profile_monitor_get_power_saver_enabled(monitor_) != FALSE);
}

}  // namespace corvane::gtk
