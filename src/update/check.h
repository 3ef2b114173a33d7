#pragma once
// One app update check: the public update hosts first, then the engine's update endpoint.
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "tray/check_updates.h"
#include "update/install_gate.h"

namespace corvane::update {

// Runs one complete check on the calling thread. Answers NoUpdate when there is no update, Held
// when an automatic check leaves one for later (downloads wait for an unmetered connection),
// BeingInstalled when another check of this process is installing one, the error text when it
// failed, and tray::CHECK_NOT_NOW when a setup script holds the run slot (no request is made).
// `manual` is true when a user asked: only then are these outcomes notified. When an update is
// installed the app restarts and this does not return.
Result<tray::CheckFound> check(App& app, bool manual);

struct CheckOutcome {
    // Held: an automatic check found an update while downloads wait for a connection that is
    // not metered; it was announced, and a later check installs it.
    enum Kind { NoUpdate, BeingInstalled, Installed, Held, Failed } kind = NoUpdate;
    std::string error;       // Failed
    std::string executable;  // Installed: the program to restart
};

// The check up to the restart, notifications included, with the gate its install goes through.
CheckOutcome run_check(App& app, bool manual, InstallGate& gate);

// What a cut update or install left beside the running bundle and the per-user install: a whole
// bundle put back where the path holds none, then the leftovers removed. Blocks on the disk:
// call it on the update thread, before its first check.
void tidy_installs(App& app);

// The gate that every check of this process shares.
InstallGate& process_install_gate();

}  // namespace corvane::update
