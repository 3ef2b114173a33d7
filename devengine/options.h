#pragma once
// The engine's command line.
#include <optional>
#include <string>
#include <vector>

#include "jobs.h"
#include "scripted_answers.h"

namespace corvane::devengine {

struct Options {
    int port = 8765;
    std::vector<JobRequest> jobs;
    std::vector<ScriptedAnswer> answers;
    double update_nudge = 0;
    bool busy = false;
    bool show_version = false;
    bool show_help = false;
};

// CORVANE_ENGINE_PORT sets the port unless --port does. Throws std::invalid_argument with a
// text for the user.
Options parse_options(int argc, char** argv);
std::string usage();

}  // namespace corvane::devengine
