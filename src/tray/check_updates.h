#pragma once
// The body of the command check_updates.
#include <string>

#include "lib/app.h"
#include "lib/result.h"

namespace corvane::tray {

// Runs a check that a user asked for. Answers "up to date" or the error text; when an update is
// installed the app restarts and this never answers. Blocks: call it on a worker thread.
Result<std::string> check_updates(App& app);

}  // namespace corvane::tray
