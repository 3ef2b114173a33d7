#pragma once
// Mains or battery, from UPower on the system bus, and the power-saver mode, from GLib's power
// profile monitor (power-profiles-daemon). Both are asked without blocking and answer through
// their callback on the main thread, with nothing for "cannot tell". Main thread only.
#include <gio/gio.h>

#include <functional>
#include <optional>

namespace corvane::gtk {

using StateCallback = std::function<void(std::optional<bool>)>;

// UPower's `OnBattery`, with its PropertiesChanged signal. No UPower, or no battery, is never on
// battery: UPower then says false, and a missing UPower cannot tell.
class BatteryWatch {
public:
    explicit BatteryWatch(StateCallback changed);
    ~BatteryWatch();
    BatteryWatch(const BatteryWatch&) = delete;
    BatteryWatch& operator=(const BatteryWatch&) = delete;

private:
    static void on_proxy(GObject* source, GAsyncResult* result, gpointer self);
    void report();

    StateCallback changed_;
    GCancellable* cancellable_;
    GDBusProxy* proxy_ = nullptr;
    bool said_missing_ = false;
};

// GPowerProfileMonitor's power-saver-enabled. The monitor says false when no daemon runs, so the
// daemon's name on the system bus tells "cannot tell" apart from "off".
class PowerSaverWatch {
public:
    explicit PowerSaverWatch(StateCallback changed);
    ~PowerSaverWatch();
    PowerSaverWatch(const PowerSaverWatch&) = delete;
    PowerSaverWatch& operator=(const PowerSaverWatch&) = delete;

private:
    void report();

    StateCallback changed_;
    GPowerProfileMonitor* monitor_ = nullptr;
    guint name_watch_ = 0;
    bool daemon_ = false;
    bool said_missing_ = false;
};

}  // namespace corvane::gtk
