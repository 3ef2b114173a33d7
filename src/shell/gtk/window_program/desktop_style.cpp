/*
 * Turns the desktop's color preference, read over D-Bus, into GTK's dark-theme setting. follow()
 * asks for the session bus; on_bus then subscribes to change signals and watches the portal's
 * name, and when that name appears a read starts whose answer on_read applies. A change signal
 * carries its value and is applied directly. The steps share a Watch, whose generation number lets
 * on_read drop an answer that something newer has overtaken.
 */
#include "shell/gtk/window_program/desktop_style.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/small_file.h"

namespace corvane::gtk {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";
constexpr const char* PREFER_DARK = "gtk-application-prefer-dark-theme";
constexpr const char* UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod";
// How long an answer of the portal is awaited. A portal that is slow to start may answer late;
// its change signals are heard all the same.
constexpr int READ_LIMIT_MS = 3000;
constexpr int MAX_WRAPPING = 2;

}  // namespace

ColorScheme color_scheme_of(GVariant* value) {
    if (!value) return ColorScheme::NoPreference;
    // A reference of our own, so that the loop can drop inner at each step without using up the
    // caller's.
    GVariant* inner = g_variant_ref(value);
    // A uint32 1 inside two variants takes two turns and gives Dark; inside three it is still a
    // variant after the loop and counts as no preference.
    for (int depth = 0; depth < MAX_WRAPPING && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    ColorScheme scheme = ColorScheme::NoPreference;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        guint32 number = g_variant_get_uint32(inner);
        if (number == 1) scheme = ColorScheme::Dark;
        if (number == 2) scheme = ColorScheme::Light;
    }
    g_variant_unref(inner);
    return scheme;
}

void apply_color_scheme(ColorScheme scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (scheme == ColorScheme::NoPreference) {
        // Writing FALSE here would still override the user's setting; a reset takes this program's
        // value away.
        gtk_settings_reset_property(settings, PREFER_DARK);
        return;
    }
    g_object_set(settings, PREFER_DARK, scheme == ColorScheme::Dark ? TRUE : FALSE, nullptr);
}

// What the asynchronous steps share. They hold it weakly: an answer that comes after the window
// program let the style go finds nothing and does nothing.
struct DesktopStyle::Watch {
    // Passed to the bus request and to the reads, so the destructor can cancel whichever is
    // pending.
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint subscription = 0;
    // Bumped when the portal comes, goes or signals a change: a read answered after that is stale.
    unsigned generation = 0;
    bool failure_said = false;
    std::weak_ptr<Watch> self;  // for the reads that the name watch starts

    Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        g_cancellable_cancel(cancellable);
        if (name_watch) g_bus_unwatch_name(name_watch);
        // Needs the connection, so bus is released only after it. An id of 0 means on_bus never
        // got that far.
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
        g_object_unref(cancellable);
    }

    // `why` may come from the portal: shown with its control bytes escaped.
    void say_failure(const char* why) {
        // One line for the life of the Watch: a portal that returns and fails again is not
        // reported twice.
        if (failure_said) return;
        failure_said = true;
        std::fprintf(stderr,
                     "corvane-window: the desktop's light or dark preference cannot be read (%s); "
                     "GTK's own setting holds\n",
                     visible_text(why ? why : "").c_str());
    }
};

namespace {

using Watch = DesktopStyle::Watch;
using WeakWatch = std::weak_ptr<Watch>;

// Travels with one read: generation is the Watch's number when the read was sent, and read_one
// tells on_read whether the fallback to Read is still open.
struct PendingRead {
    WeakWatch watch;
    unsigned generation;
    bool read_one;
};

void read_color_scheme(const std::shared_ptr<Watch>& watch, bool read_one);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto watch = pending->watch.lock();
    // A read sent at generation 1 and answered after a change signal made it 2 is dropped, so the
    // older value cannot overwrite the signalled one. Reply and error are freed here, as either
    // may be set.
    if (!watch || pending->generation != watch->generation) {
        g_clear_error(&error);
        if (reply) g_variant_unref(reply);
        return;
    }
    if (!reply) {
        // Null for an error raised on this side, such as the time limit running out; that is
        // reported, not retried.
        gchar* remote = g_dbus_error_get_remote_error(error);
        // A portal older than ReadOne has only Read.
        bool older = pending->read_one && remote && std::strcmp(remote, UNKNOWN_METHOD) == 0;
        // Falls back once only: the second read passes false, so an unknown method there ends in
        // say_failure.
        if (older)
            read_color_scheme(watch, false);
        else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            watch->say_failure(error->message);
        g_free(remote);
        g_error_free(error);
        return;
    }
    // The call demanded a reply of type (v), and GDBus turns another type into an error, so child
    // 0 is there.
    GVariant* value = g_variant_get_child_value(reply, 0);
    apply_color_scheme(color_scheme_of(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

// Needs watch->bus, so it must not run before on_bus has set it. on_read frees the PendingRead;
// GIO calls it for a failed or cancelled read too.
void read_color_scheme(const std::shared_ptr<Watch>& watch, bool read_one) {
    g_dbus_connection_call(watch->bus, PORTAL, PORTAL_PATH, SETTINGS, read_one ? "ReadOne" : "Read",
                           g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME_KEY), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, READ_LIMIT_MS, watch->cancellable, on_read,
                           new PendingRead{watch, watch->generation, read_one});
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    // The subscription does not match on the signature, and g_variant_get requires the exact type,
    // so it is checked first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings point into parameters and are not freed; value is a reference of ours and
    // is.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::strcmp(name_space, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME_KEY) == 0) {
        ++watch->generation;
        apply_color_scheme(color_scheme_of(value));
    }
    g_variant_unref(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakWatch> weak(static_cast<WeakWatch*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto watch = weak->lock();
    // A bus can arrive after the style is gone, and its reference is then dropped here. With the
    // watch still there, bus is null and error is set.
    if (!watch || !bus) {
        if (watch && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) watch->say_failure(error->message);
        g_clear_error(&error);
        if (bus) g_object_unref(bus);
        return;
    }
    watch->bus = bus;
    Watch* raw = watch.get();  // both are let go in the Watch's destructor, before it is freed
    // Subscribed before the name watch can start the first read, so a change between the two is
    // heard.
    watch->subscription =
        g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, APPEARANCE,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, raw, nullptr);
    watch->name_watch = g_bus_watch_name_on_connection(
        bus, PORTAL, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            ++watch->generation;
            // The read needs the shared handle; the style owns it, so it is there while this runs.
            if (auto self = watch->self.lock()) read_color_scheme(self, true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            // GIO also calls this at the start if nobody owns the name. The new generation makes a
            // read still under way stale, so it cannot bring the old preference back.
            ++watch->generation;
            apply_color_scheme(ColorScheme::NoPreference);  // no portal: GTK's own setting
        },
        raw, nullptr);
}

}  // namespace

std::unique_ptr<DesktopStyle> DesktopStyle::follow() {
    std::unique_ptr<DesktopStyle> style(new DesktopStyle());
    style->watch_ = std::make_shared<Watch>();
    // Weak, since a shared handle to itself would keep the Watch alive for good.
    style->watch_->self = style->watch_;
    // on_bus frees this WeakWatch, also when the request fails or is cancelled.
    g_bus_get(G_BUS_TYPE_SESSION, style->watch_->cancellable, on_bus, new WeakWatch(style->watch_));
    return style;
}

DesktopStyle::~DesktopStyle() = default;

}  // namespace corvane::gtk
