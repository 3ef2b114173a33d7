#pragma once
// Deleting the app bundle once the app has exited.
#include <sys/types.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "base/result.h"

namespace corvane {

// Starts a shell that deletes the bundle, and the launcher and icons of a per-user install, after
// this process is gone; then asks the app to exit.
Result<void> remove_app_and_quit(App& app);

// Starts the shell that waits until process `app_pid` has gone and then deletes `bundle` and the
// plain `files` (absolute paths). It leads a process group of its own, shares the app's standard
// streams and is not waited for.
Result<void> start_bundle_removal(pid_t app_pid, const std::string& bundle, const std::vector<std::string>& files = {});

}  // namespace corvane
