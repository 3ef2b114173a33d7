#pragma once
// The tray item and its menu.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane::tray {

// "Corvane 0.4.60 · build 1a2b3c4 · 2026-12-16"
std::string version_line(const std::string& version, const std::string& revision, const std::string& date);

// The menu as it is built: status, open, pause, when to run jobs, settings, quit and the version line.
TrayDefinition tray_definition(const std::string& version_line);
// The window's own menu, for desktops without a tray: status, pause, when to run jobs, quit.
std::vector<MenuItemDefinition> window_menu();

// Builds the tray item and starts the status poller. Answers the first error.
std::optional<std::string> setup(App& app);

// A menu item was chosen. Main thread.
void handle_menu_event(App& app, const std::string& id);

}  // namespace corvane::tray
