#pragma once
// The hours behind each choice of "Run jobs": the windows in which jobs may run, on the local
// clock. Plain functions; any thread.
#include <optional>

#include "base/week_hours.h"
#include "shell/desktop.h"

namespace corvane {

// The windows the settings allow jobs in; nothing when they allow any time (so also for custom
// hours without windows, which a damaged file could leave).
std::optional<WeekHours> chosen_hours(const JobSettings& settings);

}  // namespace corvane
