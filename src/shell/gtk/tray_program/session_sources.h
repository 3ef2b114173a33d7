#pragma once
// The sources of the pauses for a metered connection and a running game, and the wake from
// suspend that has the hours looked at again. Each answers through its callback on the main
// thread, with nothing for "cannot tell", which it says once on standard error. Main thread only.
#include <gio/gio.h>

#include <functional>
#include <optional>

#include "shell/gtk/tray_program/bus_property_watch.h"

namespace corvane::gtk {

// GNetworkMonitor's network-metered, which NetworkManager's monitor sets for its "yes" and
// "guess yes" (and a portal's monitor inside a sandbox). The monitors that read only the
// kernel's routes (netlink, or GLib's base) cannot know and always say false: they cannot tell.
class MeteredWatch {
public:
    explicit MeteredWatch(StateCallback changed);
    ~MeteredWatch();
    MeteredWatch(const MeteredWatch&) = delete;
    MeteredWatch& operator=(const MeteredWatch&) = delete;

private:
    void report();

    StateCallback changed_;
    GNetworkMonitor* monitor_ = nullptr;
    bool said_missing_ = false;
};

// GameMode's ClientCount (com.feralinteractive.GameMode on the session bus): a game runs while it
// is above 0. GameMode is never started for this: without it nothing can be told, which never
// pauses.
extern const BusProperty GAME_RUNNING;

// logind's PrepareForSleep(false) on the system bus: the computer has just woken. Without a
// system bus or logind nothing is heard; the status poll's few seconds then bound the delay.
class WakeWatch {
public:
    explicit WakeWatch(std::function<void()> woke);
    ~WakeWatch();
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;

private:
    static void on_bus(GObject* source, GAsyncResult* result, gpointer self);

    std::function<void()> woke_;
    GCancellable* cancellable_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
};

}  // namespace corvane::gtk
