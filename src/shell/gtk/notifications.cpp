/*
 * Sends one desktop notification per call, setting up libnotify when needed and taking calls from
 * several threads in turn.
 */
#include "shell/gtk/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace corvane::gtk {

void show_notification(const std::string& app_name, const std::string& title, const std::string& body) {
    // Covers the check and notify_init() together, so two first calls cannot both initialize the
    // library.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    notify_notification_show(notification, &error);  // a failure is not the caller's concern
    g_clear_error(&error);
    g_object_unref(notification);
}

}  // namespace corvane::gtk
