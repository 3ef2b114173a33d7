#pragma once
// Launch at login as a per-user entry under the product name that starts the app with --hidden:
// an XDG autostart file on Linux, a launch agent property list on macOS.
#include <memory>
#include <string>
#include <vector>

#include "app/launch_at_login.h"
#include "base/env.h"

namespace corvane {

// The registration for this platform, for the program at `executable`, under env's HOME (and
// XDG_CONFIG_HOME).
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::string& executable, const Env& env);

// The two forms, both available everywhere so that each can be checked as a file.
// $XDG_CONFIG_HOME/autostart/Corvane.desktop (default ~/.config/autostart).
std::unique_ptr<LaunchAtLogin> make_xdg_autostart(const std::string& executable, const Env& env);
// ~/Library/LaunchAgents/app.corvane.engine.plist.
std::unique_ptr<LaunchAtLogin> make_launch_agent(const std::string& executable, const Env& env);

}  // namespace corvane
