#pragma once
// The Linux engine load: the processor limit through systemd's user manager, the processor's
// temperature from sysfs and the power profile daemon's word on degraded performance. Made before
// the event loop runs; used on the main thread. The sensors are read on a thread of their own (a
// firmware zone such as acpitz may take long to answer), whose reading is posted back to the
// main loop.
//
// The environment's sys_root stands for /sys when the sensors are read (tests lay out sensors of
// their own); engine_as_process means the engine runs as a background process.
#include <functional>
#include <memory>

#include "shell/engine_load.h"
#include "shell/gtk/tray_program/performance_degraded.h"
#include "shell/gtk/tray_program/service_limit.h"
#include "shell/gtk/tray_program/thermal_sensors.h"

namespace corvane::gtk {

class GtkEngineLoad final : public EngineLoad {
public:
    GtkEngineLoad(ServiceLimit::Paths paths, bool background_process, std::filesystem::path sys)
        : limit_(std::move(paths), background_process), sensors_(std::make_shared<Sensors>(std::move(sys))) {
        sensors_->owner = this;
    }

    void watch(std::function<void(std::optional<std::string>)> changed) override { limit_.watch(std::move(changed)); }
    void set_limit(int at_login, int now) override { limit_.set_limit(at_login, now); }
    void release(int at_login) override { limit_.release(at_login); }
    void before_install(int at_login) override { limit_.before_install(at_login); }
    ~GtkEngineLoad() override;
    void read_heat(std::function<void(const HeatReading&)> done) override;

private:
    // Shared with the reading thread, which may outlive this object by one reading. Only
    // `sensors` is the thread's; the rest is the main thread's.
    struct Sensors {
        explicit Sensors(std::filesystem::path sys) : sensors(std::move(sys)) {}
        ThermalSensors sensors;
        GtkEngineLoad* owner = nullptr;  // null once it is gone
        bool reading = false;
        std::function<void(const HeatReading&)> done;
    };
    static void read_in_background(std::shared_ptr<Sensors> sensors);

    ServiceLimit limit_;
    std::shared_ptr<Sensors> sensors_;
    std::unique_ptr<PerformanceDegradedWatch> degraded_;
};

}  // namespace corvane::gtk
