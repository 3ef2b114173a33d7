#pragma once
// Commands about the app itself: launch at login and app facts.
#include <optional>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"

namespace corvane {

// Registers (true) or removes (false) launch at login, or changes nothing (absent); then
// answers whether the app launches at login.
Result<bool> autostart(App& app, std::optional<bool> enable);

// {version, launch_at_login, platform ("linux" or "macos"), metered (whether the connection is
// known to be metered, for the setup page's warning)}; never fails.
nlohmann::json app_info(App& app);

}  // namespace corvane
