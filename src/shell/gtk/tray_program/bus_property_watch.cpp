/*
 * Opens a D-Bus proxy asynchronously and turns one cached property into yes, no or "cannot tell".
 * on_proxy connects the proxy's signals and asks for a first report; each later signal runs report
 * again. The callback can hear the same state twice in a row, since no earlier state is kept to
 * compare with.
 */
#include "shell/gtk/tray_program/bus_property_watch.h"

#include <cstdio>
#include <string>

namespace corvane::gtk {

// Only a reference to the property description is kept, so it has to outlive the watch.
BusPropertyWatch::BusPropertyWatch(const BusProperty& property, StateCallback changed)
    : property_(property), changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
    g_dbus_proxy_new_for_bus(property_.bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, property_.name,
                             property_.path, property_.interface, cancellable_, on_proxy, this);
}

BusPropertyWatch::~BusPropertyWatch() {
    // A proxy request still under way then ends as cancelled, and on_proxy returns without
    // touching this object.
    g_cancellable_cancel(cancellable_);
    if (proxy_) {
        g_signal_handlers_disconnect_by_data(proxy_, this);
        g_object_unref(proxy_);
    }
    g_object_unref(cancellable_);
}

void BusPropertyWatch::on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the watch is gone
    }
    auto* self = static_cast<BusPropertyWatch*>(data);
    if (!proxy) {
        const char* bus = self->property_.bus == G_BUS_TYPE_SYSTEM ? "system" : "session";
        self->cannot_tell(std::string("no ") + bus + " bus (" + error->message + ")");
        g_error_free(error);
        return;
    }
    self->proxy_ = proxy;
    g_signal_connect_swapped(proxy, "g-properties-changed",
                             G_CALLBACK(+[](gpointer watch) { static_cast<BusPropertyWatch*>(watch)->report(); }),
                             self);
    g_signal_connect_swapped(proxy, "notify::g-name-owner",
                             G_CALLBACK(+[](gpointer watch) { static_cast<BusPropertyWatch*>(watch)->report(); }),
                             self);
    // The signals tell only of changes, so the first state is read here.
    self->report();
}

void BusPropertyWatch::report() {
    gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
    // Without an owner the service is not running, and no cached value is consulted.
    GVariant* value = owner ? g_dbus_proxy_get_cached_property(proxy_, property_.property) : nullptr;
    g_free(owner);
    // The type is checked before holds is called, as holds relies on it; a value of another type
    // counts as no answer.
    if (!value || !g_variant_is_of_type(value, property_.type)) {
        if (value) g_variant_unref(value);
        cannot_tell(std::string(property_.service) + " does not answer");
        return;
    }
    bool holds = property_.holds(value);
    g_variant_unref(value);
    changed_(holds);
}

// "corvane: UPower does not answer: cannot tell whether on battery", once; the state then stays
// "cannot tell" until the service answers.
void BusPropertyWatch::cannot_tell(const std::string& why) {
    if (!said_missing_) std::fprintf(stderr, "corvane: %s: cannot tell %s\n", why.c_str(), property_.question);
    said_missing_ = true;
    changed_(std::nullopt);
}

}  // namespace corvane::gtk
