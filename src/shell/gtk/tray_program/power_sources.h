#pragma once
// Mains or battery, from UPower on the system bus (a BusPropertyWatch of ON_BATTERY), and the
// power-saver mode, from GLib's power profile monitor (power-profiles-daemon). Both are asked
// without blocking and answer through their callback on the main thread, with nothing for
// "cannot tell". Main thread only.
#include <gio/gio.h>

#include <optional>

#include "shell/gtk/tray_program/bus_property_watch.h"

namespace corvane::gtk {

// UPower's `OnBattery`. No UPower, or no battery, is never on battery: UPower then says false,
// and a missing UPower cannot tell.
extern const BusProperty ON_BATTERY;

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
