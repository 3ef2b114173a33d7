#pragma once
// The Linux desktop: UPower, power-profiles-daemon through GLib, the session's idle source. Made before the event loop
// runs; used on the main thread. session_sources.h adds the network, GameMode and the wake from suspend.
#include <memory>

#include "shell/desktop.h"
#include "shell/gtk/tray_program/input_watch.h"
#include "shell/gtk/tray_program/power_sources.h"
#include "shell/gtk/tray_program/session_sources.h"

namespace corvane::gtk {

class GtkDesktop final : public Desktop {
public:
    void watch(DesktopWatch watch) override;
    void watch_input(std::optional<std::chrono::milliseconds> threshold) override;

private:
    DesktopWatch watch_;
    std::unique_ptr<BusPropertyWatch> battery_;
    std::unique_ptr<PowerSaverWatch> power_saver_;
    std::unique_ptr<InputWatch> input_;
    std::unique_ptr<MeteredWatch> metered_;
    std::unique_ptr<BusPropertyWatch> game_;
    std::unique_ptr<WakeWatch> wake_;
};

}  // namespace corvane::gtk
