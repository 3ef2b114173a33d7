#pragma once
// Runs the setup script for the pages, one run at a time, and streams its output to them.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/resource.h"
#include "base/result.h"

namespace corvane {

// Runs node-setup.sh with an accepted argument list and answers its exit code (-1 when it has
// none). Blocks until the script has ended: call it on a worker thread.
Result<int> run_node(App& app, const std::vector<std::string>& args);

// How long a cancelled script has to end after SIGTERM before its process group gets SIGKILL.
inline constexpr std::chrono::seconds CANCEL_GRACE{10};

// Sends SIGTERM to the running script's process group, and SIGKILL if the same script still
// runs after CANCEL_GRACE (waited on the app's worker pool through its clock). Answers at once
// whether a run was signalled.
Result<bool> cancel_node(App& app);

// {running, args, lines} of the run in progress or the last one.
Result<nlohmann::json> node_state(App& app);

}  // namespace corvane
