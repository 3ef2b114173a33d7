#pragma once
// The app's two gates on the engine's jobs, made and started on first use and tied to the menus:
// the job gate (when new jobs are paused, with the engine home's pause flag) and the processor
// gate (how much of the processor the engine may take). Main thread.
#include "app/app.h"

namespace corvane::tray {

JobGate& jobs(App& app);
ProcessorGate& processor(App& app);

}  // namespace corvane::tray
