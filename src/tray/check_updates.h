#pragma once
// The body of the command check_updates.
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/i18n.h"
#include "base/result.h"

namespace corvane::tray {

// What a check that did not install found. BeingInstalled: another check is installing an
// update this very moment, and the app restarts into it when that is done.
enum class CheckFound { NoUpdate, BeingInstalled };

struct Notice {
    std::string title;
    std::string body;
};

// What a check that a user asked for found, and the notice that tells them so (none when the
// check has told them already).
struct CheckReport {
    Result<CheckFound> found;
    std::optional<Notice> notice;
};

// One app update check that a user asked for. The update module supplies it (it stands above
// this one), so the caller passes it in.
using UpdateCheck = std::function<CheckReport(App& app)>;
using Answer = std::function<void(const Result<std::string>& answer)>;

inline constexpr const char* UP_TO_DATE = "up to date";
// A check that a setup script's run kept from running: the answer and the notification's body.
inline constexpr const char* CHECK_NOT_NOW =
    N_("A setup task is running, so the check could not run now. Try again when it has finished.");
inline constexpr const char* BEING_INSTALLED = "an update is being installed";

// Runs a check that a user asked for, gives `answer` "up to date", "an update is being
// installed" or the error text (CHECK_NOT_NOW while a setup script runs), and only then shows
// the check's notice: the page's answer never waits for the notification service. When an
// update is installed the app restarts and `answer` is never called. Blocks: call it on a worker
// thread.
void check_updates(App& app, const UpdateCheck& check, const Answer& answer);

}  // namespace corvane::tray
