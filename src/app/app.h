#pragma once
// The app handle: what every part of the app reaches through, on any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/held_downloads.h"
#include "app/launch_at_login.h"
#include "app/running.h"
#include "app/without_tray.h"
#include "base/clock.h"
#include "base/env.h"
#include "base/worker_pool.h"
#include "jobs/job_gate.h"
#include "jobs/processor_gate.h"
#include "jobs/settings_store.h"
#include "shell/desktop.h"
#include "shell/engine_load.h"
#include "shell/shell.h"

namespace corvane {

inline constexpr const char* MAIN_WINDOW = "main";

struct UpdaterSettings {
    std::vector<std::string> public_endpoints;  // HTTPS manifests, asked first
    std::string local_endpoint;                 // the engine's, with {{target}} {{arch}} {{current_version}}
    std::string pubkey;                         // Base64 of a minisign public key file
    std::string target;                         // "linux", "darwin"
    std::string arch;                           // "x86_64", "aarch64"
    std::chrono::seconds timeout{120};
};

// The release of the hidden main window's process (lib/lifecycle.h). Main thread only.
struct WindowRelease {
    bool pending = false;  // hidden, and not let go yet
    std::chrono::steady_clock::time_point due;
    std::uint64_t armed = 0;  // how often it was armed: a worker that slept for an older one sleeps on
    bool sleeping = false;    // a worker sleeps towards it
};

struct App {
    App(Shell& shell, Clock& clock, std::string version, std::string engine_base, UpdaterSettings updater,
        std::unique_ptr<LaunchAtLogin> launch_at_login, Env env = Env::from_process())
        : shell(shell),
          clock(clock),
          env(std::move(env)),
          version(std::move(version)),
          engine_base(std::move(engine_base)),
          updater(std::move(updater)),
          launch_at_login(std::move(launch_at_login)) {}

    Shell& shell;
    Clock& clock;
    // The process's environment as it was at start; tests set it here.
    Env env;
    std::string version;
    std::string engine_base;  // tray::ENGINE_BASE, or a fake engine's address in tests
    UpdaterSettings updater;
    std::unique_ptr<LaunchAtLogin> launch_at_login;
    Running running;
    WithoutTray without_tray;
    WorkerPool pool;
    // Power, power saver, input, the connection and games; none in most tests.
    std::unique_ptr<Desktop> desktop;
    // Where the choices of when jobs run are kept; none in most tests.
    std::unique_ptr<SettingsStore> settings;
    // When new jobs are paused; made by the tray at startup. Main thread only.
    std::unique_ptr<JobGate> jobs;
    // The processor limit and the sensors; none in most tests.
    std::unique_ptr<EngineLoad> engine_load;
    // How much of the processor the engine may take; made by the tray at startup. Main thread only.
    std::unique_ptr<ProcessorGate> processor;
    // What the gate knows of the connection, for the other threads: metered (false also when
    // nobody can tell), and whether downloads of the app's own accord wait for that.
    std::atomic<bool> metered{false};
    std::atomic<bool> downloads_wait{false};
    // Updates that wait for that, which the status line names.
    HeldDownloads held_downloads;
    // The user's processor limit (100: none), for the setup runner, which writes it beside the
    // engine's unit before an install starts the unit.
    std::atomic<int> processor_limit{100};
    WindowRelease window_release;
    // The app is to restart into a bundle that replaced its own.
    std::atomic<bool> restarting{false};
};

}  // namespace corvane
