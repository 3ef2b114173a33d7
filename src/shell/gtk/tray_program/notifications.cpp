#include "shell/gtk/tray_program/notifications.h"

#include <libnotify/notify.h>

#include <map>
#include <mutex>

namespace corvane::gtk {

namespace {

// One lock for every call, so a withdrawal never overtakes the notification it takes back.
std::mutex& service_lock() {
    static std::mutex mutex;
    return mutex;
}

// The tagged notifications shown and not yet withdrawn. Under service_lock.
std::map<std::string, NotifyNotification*>& tagged() {
    static std::map<std::string, NotifyNotification*> shown;
    return shown;
}

bool ready(const std::string& app_name) {
    return notify_is_initted() || notify_init(app_name.c_str());
}

void show(NotifyNotification* notification) {
    GError* error = nullptr;
    notify_notification_show(notification, &error);  // a failure is not the caller's concern
    g_clear_error(&error);
}

}  // namespace

void show_notification(const std::string& app_name, const std::string& title, const std::string& body) {
    std::lock_guard lock(service_lock());
    if (!ready(app_name)) return;
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    show(notification);
    g_object_unref(notification);
}

void show_tagged_notification(const std::string& app_name, const std::string& tag, const std::string& title,
                              const std::string& body) {
    std::lock_guard lock(service_lock());
    if (!ready(app_name)) return;
    auto& shown = tagged();
    auto found = shown.find(tag);
    if (found != shown.end()) {
        // The same notification object keeps its id with the service, which replaces it in place.
        notify_notification_update(found->second, title.c_str(), body.c_str(), nullptr);
        show(found->second);
        return;
    }
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    show(notification);
    shown.emplace(tag, notification);
}

void withdraw_notification(const std::string& tag) {
    std::lock_guard lock(service_lock());
    auto& shown = tagged();
    auto found = shown.find(tag);
    if (found == shown.end()) return;
    GError* error = nullptr;
    notify_notification_close(found->second, &error);  // gone already when the user dismissed it
    g_clear_error(&error);
    g_object_unref(found->second);
    shown.erase(found);
}

}  // namespace corvane::gtk
