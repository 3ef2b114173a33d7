#include "shell/gtk/tray_program/gtk_engine_load.h"

#include <glib.h>

#include <system_error>
#include <thread>

namespace corvane::gtk {

GtkEngineLoad::~GtkEngineLoad() {
    sensors_->owner = nullptr;  // a reading still under way is dropped
}

void GtkEngineLoad::read_heat(std::function<void(const HeatReading&)> done) {
    // The daemon's watch starts with the first reading: nothing is asked while cooling is off.
    if (!degraded_) degraded_ = std::make_unique<PerformanceDegradedWatch>();
    sensors_->done = std::move(done);
    if (sensors_->reading) return;
    sensors_->reading = true;
    try {
        std::thread(read_in_background, sensors_).detach();
    } catch (const std::system_error&) {
        sensors_->reading = false;  // no thread: asked again at the next poll
    }
}

// Reads on its own thread and posts the reading back to the main loop.
void GtkEngineLoad::read_in_background(std::shared_ptr<Sensors> sensors) {
    struct Reading {
        std::shared_ptr<Sensors> sensors;
        std::optional<Temperature> temperature;
    };
    auto* reading = new Reading{sensors, sensors->sensors.read()};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* read = static_cast<Reading*>(data);
            Sensors& sensors = *read->sensors;
            sensors.reading = false;
            if (sensors.owner && sensors.done) {
                HeatReading heat;
                if (read->temperature) {
                    heat.celsius = read->temperature->celsius;
                    heat.mark = read->temperature->mark;
                }
                heat.degraded = sensors.owner->degraded_->degraded();
                auto done = sensors.done;  // it may ask for the next reading
                done(heat);
            }
            return G_SOURCE_REMOVE;
        },
        reading, [](gpointer data) { delete static_cast<Reading*>(data); });
}

}  // namespace corvane::gtk

namespace corvane {

std::unique_ptr<EngineLoad> make_platform_engine_load(EngineService service, const Env& env) {
    gtk::ServiceLimit::Paths paths{std::move(service), env.runtime_dir.value_or("")};
    std::string sys = env.sys_root && !env.sys_root->empty() ? *env.sys_root : "/sys";
    return std::make_unique<gtk::GtkEngineLoad>(std::move(paths), env.engine_as_process, sys);
}

}  // namespace corvane
