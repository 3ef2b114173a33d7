#pragma once
// The Linux desktop: UPower, power-profiles-daemon through GLib, the session's idle source and
// the settings key file. Made before the event loop runs; used on the main thread.
// session_sources.h adds the network, GameMode and the wake from suspend.
#include <memory>

#include "shell/desktop.h"
#include "shell/gtk/tray_program/input_watch.h"
#include "shell/gtk/tray_program/power_sources.h"
#include "shell/gtk/tray_program/session_sources.h"
#include "shell/gtk/tray_program/settings_file.h"

namespace corvane::gtk {

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(std::string settings_path = SettingsFile::default_path())
        : settings_(std::move(settings_path)) {}

    void watch(DesktopWatch watch) override;
    void watch_input(std::optional<std::chrono::milliseconds> threshold) override;
    JobSettings load_settings() override { return settings_.load(); }
    std::optional<std::string> save_settings(const JobSettings& settings) override { return settings_.save(settings); }

private:
    DesktopWatch watch_;
    SettingsFile settings_;
    std::unique_ptr<BusPropertyWatch> battery_;
    std::unique_ptr<PowerSaverWatch> power_saver_;
    std::unique_ptr<InputWatch> input_;
    std::unique_ptr<MeteredWatch> metered_;
    std::unique_ptr<BusPropertyWatch> game_;
    std::unique_ptr<WakeWatch> wake_;
};

}  // namespace corvane::gtk
