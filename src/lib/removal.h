#pragma once
// Deleting the app bundle once the app has exited.
#include <sys/types.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "base/result.h"

namespace corvane {

// Starts a shell that deletes the running bundle after this process is gone, and with it all that
// the per-user installer made (whichever copy runs this): its bundle, launcher and icons, the
// staging leftovers, and its folder once that is empty. Then asks the app to exit.
Result<void> remove_app_and_quit(App& app);

// Starts the shell that waits until process `app_pid` has gone and then deletes `bundle` and the
// `others` (absolute paths), and then the folder `folder_if_empty` if it is empty (no folder when
// that text is empty). It leads a process group of its own, shares the app's standard streams
// and is not waited for.
Result<void> start_bundle_removal(pid_t app_pid, const std::string& bundle, const std::vector<std::string>& others = {},
                                  const std::string& folder_if_empty = "");

}  // namespace corvane
