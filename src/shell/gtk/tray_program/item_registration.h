#pragma once
// Keeps the tray item registered with the desktop's StatusNotifier watcher, whichever starts
// first and however often the watcher comes back (a panel that crashed and restarted).
//
// The indicator library registers the item itself, but it learns of the watcher and of its own
// bus connection through two separate asynchronous calls. When the watcher's answer comes first,
// the library tries to talk to the watcher without a connection, fails, and never tries again
// until the watcher changes owner: about one start in twenty had no item at all. So this watches
// the watcher too and, when the library has not registered the item shortly after the watcher
// is there, registers the library's item object itself, trying again until the watcher takes it.
// Main thread only.
#include <gio/gio.h>

#include <functional>
#include <string>

typedef struct _AppIndicator AppIndicator;  // NOLINT(bugprone-reserved-identifier): the library's type

namespace corvane::gtk {

class ItemRegistration {
public:
    enum class Host { Unknown, Present, Absent };

    // `host_changed` hears each time the watcher comes or goes (and the first answer).
    ItemRegistration(AppIndicator* indicator, std::string item_path, std::function<void(Host)> host_changed);
    ~ItemRegistration();
    ItemRegistration(const ItemRegistration&) = delete;
    ItemRegistration& operator=(const ItemRegistration&) = delete;

    Host host() const { return host_; }

private:
    static void on_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
    static void on_vanished(GDBusConnection*, const gchar* name, gpointer self);
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);
    static gboolean on_due(gpointer self);
    static void on_answer(GObject* source, GAsyncResult* result, gpointer self);
    void set_host(Host host);
    void schedule(guint delay_ms);
    void cancel_schedule();
    void register_item();

    AppIndicator* indicator_;
    std::string item_path_;
    std::function<void(Host)> host_changed_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    guint watch_ = 0;
    gulong connection_handler_ = 0;
    guint due_ = 0;
    Host host_ = Host::Unknown;
    bool registered_ = false;
    bool asking_ = false;
    guint retry_ms_ = 0;
};

// The object path the indicator library exports an item of this id at.
std::string indicator_item_path(const std::string& id);

}  // namespace corvane::gtk
