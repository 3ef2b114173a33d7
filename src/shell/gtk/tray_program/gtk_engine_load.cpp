#include "shell/gtk/tray_program/gtk_engine_load.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace corvane::gtk {

HeatReading GtkEngineLoad::read_heat() {
    // The daemon's watch starts with the first reading: nothing is asked while cooling is off.
    if (!degraded_) degraded_ = std::make_unique<PerformanceDegradedWatch>();
    HeatReading reading;
    std::optional<Temperature> temperature;
    {
        std::lock_guard hold(sensors_->lock);
        temperature = sensors_->latest;
    }
    if (temperature) {
        reading.celsius = temperature->celsius;
        reading.mark = temperature->mark;
    }
    reading.degraded = degraded_->degraded();
    read_sensors_in_background();
    return reading;
}

// One reading at a time; a reading still going when the next poll comes is not doubled.
void GtkEngineLoad::read_sensors_in_background() {
    {
        std::lock_guard hold(sensors_->lock);
        if (sensors_->reading) return;
        sensors_->reading = true;
    }
    try {
        std::thread([sensors = sensors_] {
            auto temperature = sensors->sensors.read();
            std::lock_guard hold(sensors->lock);
            sensors->latest = temperature;
            sensors->reading = false;
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard hold(sensors_->lock);
        sensors_->reading = false;  // no thread: tried again at the next poll
    }
}

}  // namespace corvane::gtk

namespace corvane {

std::unique_ptr<EngineLoad> make_platform_engine_load(const std::string& engine_home) {
    const char* service = std::getenv("CORVANE_SERVICE_MANAGER");
    const char* sys = std::getenv("CORVANE_SYS_ROOT");
    const char* runtime = g_get_user_runtime_dir();
    gtk::ServiceLimit::Paths paths{engine_home, g_get_user_config_dir(), ""};
    // GLib falls back to the cache folder when XDG_RUNTIME_DIR is unset; no manager listens there.
    if (std::getenv("XDG_RUNTIME_DIR") && runtime) paths.runtime_dir = runtime;
    bool background = service && std::strcmp(service, "process") == 0;
    return std::make_unique<gtk::GtkEngineLoad>(std::move(paths), background, sys && *sys ? sys : "/sys");
}

}  // namespace corvane
