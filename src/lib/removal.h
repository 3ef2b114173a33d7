#pragma once
// Deleting the app bundle once the app has exited.
#include "lib/app.h"
#include "lib/result.h"

namespace corvane {

// Starts a shell that deletes the bundle after this process is gone, then asks the app to exit.
Result<void> remove_app_and_quit(App& app);

}  // namespace corvane
