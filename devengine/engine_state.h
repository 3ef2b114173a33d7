#pragma once
// Everything the engine's handlers share.
#include <atomic>

#include "core_load.h"
#include "engine_home.h"
#include "engine_log.h"
#include "jobs.h"
#include "scripted_answers.h"
#include "seen_requests.h"
#include "sessions.h"

namespace corvane::devengine {

struct EngineState {
    explicit EngineState(EngineHome engine_home, int listen_port)
        : home(std::move(engine_home)), log(home.logs() / "engine.log"), jobs(home, log, load), port(listen_port) {}

    EngineHome home;
    EngineLog log;
    Sessions sessions;
    CoreLoad load;
    Jobs jobs;
    ScriptedAnswers answers;
    SeenRequests seen;
    // Raised when the apps should look for an update now.
    std::atomic<double> update_nudge{0};
    int port;
    std::atomic<bool> stopping{false};
};

}  // namespace corvane::devengine
