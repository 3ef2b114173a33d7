#pragma once
// Desktop notifications through libnotify. Blocks while the notification service answers, up to
// its D-Bus time limit: never call it on the main thread.
#include <string>

namespace corvane::gtk {

void show_notification(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace corvane::gtk
