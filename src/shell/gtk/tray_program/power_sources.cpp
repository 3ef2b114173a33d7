/*
 * Supplies a description of UPower's battery property and a watch of the power-saver mode. The
 * watch joins GLib's monitor with the presence of the daemon's bus name: a change in either leads
 * to report(), which reads the present state and passes it on.
 */
#include "shell/gtk/tray_program/power_sources.h"

#include <cstdio>

namespace corvane::gtk {
namespace {

constexpr const char* UPOWER = "org.freedesktop.UPower";
constexpr const char* UPOWER_PATH = "/org/freedesktop/UPower";
// The name GLib's monitor listens to.
constexpr const char* POWER_PROFILES = "net.hadess.PowerProfiles";

}  // namespace

// The reader function suits a boolean variant alone, which is the type named just before it.
const BusProperty ON_BATTERY{G_BUS_TYPE_SYSTEM,
                             UPOWER,
                             UPOWER_PATH,
                             UPOWER,
                             "OnBattery",
                             G_VARIANT_TYPE_BOOLEAN,
                             [](GVariant* value) { return g_variant_get_boolean(value) != FALSE; },
                             "UPower",
                             "whether on battery"};

PowerSaverWatch::PowerSaverWatch(StateCallback changed) : changed_(std::move(changed)) {
    monitor_ = g_power_profile_monitor_dup_default();
    if (monitor_)
        g_signal_connect_swapped(monitor_, "notify::power-saver-enabled",
                                 G_CALLBACK(+[](gpointer watch) { static_cast<PowerSaverWatch*>(watch)->report(); }),
                                 this);
    // GLib calls one of the two handlers after the watch is set up, even if nobody owns the name,
    // so a first report comes without any change of state.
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
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    if (monitor_) {
        // The default monitor is shared and may live on after this reference is dropped, so the
        // handler has to be disconnected by hand.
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
        // Not reset when the daemon returns: the message appears at most once for each watch,
        // while the callback hears of every loss.
        said_missing_ = true;
        changed_(std::nullopt);
        return;
    }
    changed_(g_power_profile_monitor_get_power_saver_enabled(monitor_) != FALSE);
}

}  // namespace corvane::gtk
