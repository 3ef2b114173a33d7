#pragma once
// The body of the command check_updates.
#include <functional>
#include <string>

#include "app/app.h"
#include "base/result.h"

namespace corvane::tray {

// One app update check: false when there is no update, the error text when it failed. The
// update module supplies it (it stands above this one), so the caller passes it in.
using UpdateCheck = std::function<Result<bool>(App& app, bool manual)>;

// Runs a check that a user asked for. Answers "up to date" or the error text; when an update is
// installed the app restarts and this never answers. Blocks: call it on a worker thread.
Result<std::string> check_updates(App& app, const UpdateCheck& check);

}  // namespace corvane::tray
