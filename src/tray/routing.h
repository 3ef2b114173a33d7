#pragma once
// Deciding what the main window shows (the setup page or the signed-in studio) and bringing it
// to the front. Network waits run on threads of their own; window changes are posted to the
// main thread in the order they were made.
#include <optional>
#include <string>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane::tray {

// Brings the app and its main window to the front. Main thread.
void show_window(App& app);
// Navigates the main window to the setup page without showing it.
void open_setup_now(App& app);
// Loads `url` in the main window when it is one of the app's pages or the studio's; else answers
// why not, as it does when there is no window.
std::optional<std::string> navigate_main(App& app, const std::string& url);
// Routes the main window to `path` on a thread of its own and shows it; returns at once.
void open_main_at(App& app, std::string path);
// What Open in the menu and a second launch do; returns at once.
void reopen(App& app);
// The command open_studio: signs the main window in to the studio at `path` ("/" when absent).
// Answers through `reply`; the sign-in runs on the worker pool.
void open_studio(App& app, const std::optional<std::string>& path, const ReplyPtr& reply);

// Whether an address is the studio's (it begins with the engine's base address).
bool shows_studio(const App& app, const std::string& url);

}  // namespace corvane::tray
