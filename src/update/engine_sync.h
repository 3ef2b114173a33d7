#pragma once
// The engine sync: once per launch, brings the installed engine to the archive shipped with the
// app by running the setup script's "update" step, one setup-script run at a time.
#include <ostream>
#include <string>

#include "app/app.h"

namespace corvane::update {

// Runs one sync to completion on the calling thread.
void sync_engine(App& app);

// The sync with the script and archive already found; its diagnostic line goes to `diagnostics`.
void sync_engine_with(App& app, const std::string& script, const std::string& archive, std::ostream& diagnostics);

}  // namespace corvane::update
