#pragma once
// Desktop notifications, sent to the notification service (org.freedesktop.Notifications) on the
// session bus without waiting for its answer: a service that hangs costs the notices it was sent,
// never a caller's time. Main thread only; the shell posts its callers' notices here.
#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>

namespace corvane::gtk {

class Notifications {
public:
    struct Identity {
        std::string app_name;
        std::string icon;           // the icon name the app installs in the icon theme
        std::string desktop_entry;  // the launcher's name without ".desktop"
    };
    // How long a call may wait for the service's answer (D-Bus's own default).
    static constexpr std::chrono::milliseconds CALL_LIMIT{25000};

    // `bus` is the session bus connection, held until this goes. Going, this waits a moment for
    // the notices sent to leave the process; their answers are no longer awaited.
    Notifications(GDBusConnection* bus, Identity identity, std::chrono::milliseconds call_limit = CALL_LIMIT);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    void show(const std::string& title, const std::string& body);
    // A notice kept by `tag`: showing another with the tag replaces it in place, withdraw closes
    // it. Each step for a tag waits for the service's answer to the one before, so a replacement
    // or withdrawal never overtakes the notice it acts on.
    void show_tagged(const std::string& tag, const std::string& title, const std::string& body);
    void withdraw(const std::string& tag);

private:
    struct Step {
        bool withdraw = false;
        std::string title;
        std::string body;
    };
    struct Tagged {
        guint32 id = 0;     // the service's id for the notice shown, 0 when none
        bool busy = false;  // a call for this tag waits for its answer
        std::deque<Step> waiting;
    };
    struct Call;

    void next_step(const std::string& tag);
    void send_notify(const std::string& title, const std::string& body, guint32 replaces_id, Call* call);
    void send_close(guint32 id, Call* call);
    static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data);
    static void on_close_answer(GObject* source, GAsyncResult* result, gpointer data);
    void notice_failed(const GError* error);
    void notice_shown();

    GDBusConnection* bus_;
    Identity identity_;
    int call_limit_ms_;
    GCancellable* cancellable_;  // cancelled when this goes: later answers find nothing
    std::map<std::string, Tagged> tagged_;
    bool sent_ = false;     // a notice was sent: the bus is flushed before this goes
    bool failing_ = false;  // the last notice failed, and standard error was told
};

}  // namespace corvane::gtk
