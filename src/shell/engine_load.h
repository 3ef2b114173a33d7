#pragma once
// How much of the processor the engine may take: the processor limit the service manager holds
// on the engine's unit, and the heat of the processor. The toolkit's side lives in gtk/; tests
// give a fake.
//
// A macOS backend would run the engine under launchd, which has no processor quota: it says that
// a limit cannot apply, so cooling pauses new jobs instead. It would learn the heat from
// NSProcessInfo.thermalState with NSProcessInfoThermalStateDidChangeNotification (serious or
// critical counts as hot, nominal as cool, fair as warm) rather than from sensors.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"

namespace corvane {

// What the sensors say at one moment. Nothing for a value no source can tell.
struct HeatReading {
    std::optional<double> celsius;  // the processor's temperature
    double mark = 90.0;             // the temperature at which it counts as hot
    // The power profile daemon's word that performance is held back for heat or a lap.
    std::optional<bool> degraded;
};

class EngineLoad {
public:
    virtual ~EngineLoad() = default;

    // Hears whether a processor limit can hold on the engine: nothing when it can, else one line
    // that says why not. Called whenever that may have changed, on the main thread.
    virtual void watch(std::function<void(std::optional<std::string> cannot_limit)> changed) = 0;
    // Holds the engine to `now` percent of all processors from now on, and to `at_login` percent
    // from its next start by the service manager (100: no limit). Repeating the same values costs
    // next to nothing, so this is called at every status poll. Main thread; never waits.
    virtual void set_limit(int at_login, int now) = 0;
    // A setup run is about to install the engine, which writes its unit and starts it: the limit
    // for `at_login` percent is laid beside the unit first, so that the unit's first start holds
    // it. Any thread; writes one small file.
    virtual void before_install(int at_login) = 0;
    // The app ends: the engine goes back to `at_login` percent now too. Waits a second at most.
    virtual void release(int at_login) = 0;
    // Reads the sensors off the main thread (a firmware's sensor may be slow to answer) and hands
    // the reading to `done` on the main thread; one asked for while another is under way is
    // answered by that one alone. Main thread; never waits.
    virtual void read_heat(std::function<void(const HeatReading&)> done) = 0;
};

// The engine's service as the app knows it (jobs/engine_service.h): the names are the setup
// script's, and the platform only acts on them.
struct EngineService {
    std::string unit;                 // the user unit's name
    std::filesystem::path unit_file;  // where the setup script writes it
    std::filesystem::path drop_in;    // the limit's file beside it, which only the app writes
    // Whether the engine runs as a background process, not under the service manager. Asked at
    // every status poll, on the main thread: it must answer at once.
    std::function<bool()> runs_as_process;
};

// The engine load of the platform this program was built for.
std::unique_ptr<EngineLoad> make_platform_engine_load(EngineService service, const Env& env);

}  // namespace corvane
