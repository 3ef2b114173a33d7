#pragma once
// One app update check: the public update hosts first, then the engine's update endpoint.
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "tray/check_updates.h"
#include "update/install_gate.h"

namespace corvane::update {

// Runs one complete check on the calling thread, as the update thread does: answers NoUpdate
// when there is no update (also when it holds one back while downloads wait for a connection that
// is not metered: that update is announced, and a later check installs it), BeingInstalled when another check of this
// process is installing one, the error text when it failed, and tray::CHECK_NOT_NOW when a setup script holds the run
// slot (no request is made). Only an install is notified; then the app restarts and this does not return.
Result<tray::CheckFound> check(App& app);

// The same for a check that a user asked for, with the notice that tells them what it found,
// which the caller shows once the page has its answer.
tray::CheckReport check_asked(App& app);

struct CheckOutcome {
    // Held: an automatic check found an update while downloads wait for a connection that is
    // not metered; it was announced, and a later check installs it.
    enum Kind { NoUpdate, BeingInstalled, Installed, Held, Failed } kind = NoUpdate;
    std::string error;       // Failed
    std::string executable;  // Installed: the program to restart
};

// The check up to the restart, with the gate its install goes through. Notifies only an
// install: "Updating Corvane" before it, "Corvane updated" after it. `manual`: a user asked, so
// an update installs even while downloads wait for a connection that is not metered.
CheckOutcome run_check(App& app, bool manual, InstallGate& gate);

// What a user who asked is told of an outcome; nothing after an install, told already.
std::optional<tray::Notice> notice_for(const App& app, const CheckOutcome& outcome);

// What a cut update or install left beside the running bundle and the per-user install: a whole
// bundle put back where the path holds none, then the leftovers removed. Blocks on the disk:
// call it on the update thread, before its first check.
void tidy_installs(App& app);

// The gate that every check of this process shares.
InstallGate& process_install_gate();

}  // namespace corvane::update
