#pragma once
// Desktop notifications through libnotify. Blocks while the notification service answers, up to
// its D-Bus time limit: never call it on the main thread.
#include <string>

namespace corvane::gtk {

void show_notification(const std::string& app_name, const std::string& title, const std::string& body);
// A notification kept by `tag` until withdrawn; showing one with the same tag again replaces it.
void show_tagged_notification(const std::string& app_name, const std::string& tag, const std::string& title,
                              const std::string& body);
// Closes the notification shown with `tag`, if the service still shows it.
void withdraw_notification(const std::string& tag);

}  // namespace corvane::gtk
