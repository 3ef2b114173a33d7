#pragma once
// The body of the command check_updates.
#include <functional>
#include <string>

#include "app/app.h"
#include "base/i18n.h"
#include "base/result.h"

namespace corvane::tray {

// What a check that did not install found. BeingInstalled: another check is installing an
// update this very moment, and the app restarts into it when that is done.
enum class CheckFound { NoUpdate, BeingInstalled };

// One app update check: what it found, or the error text when it failed. The update module
// supplies it (it stands above this one), so the caller passes it in.
using UpdateCheck = std::function<Result<CheckFound>(App& app, bool manual)>;

inline constexpr const char* UP_TO_DATE = "up to date";
// A check that a setup script's run kept from running: the answer and the notification's body.
inline constexpr const char* CHECK_NOT_NOW =
    N_("A setup task is running, so the check could not run now. Try again when it has finished.");
inline constexpr const char* BEING_INSTALLED = "an update is being installed";

// Runs a check that a user asked for. Answers "up to date", "an update is being installed" or
// the error text (CHECK_NOT_NOW while a setup script runs); when an update is installed the app restarts and this never
// answers. Blocks: call it on a worker thread.
Result<std::string> check_updates(App& app, const UpdateCheck& check);

}  // namespace corvane::tray
