#pragma once
// One yes-or-no read off a property of a service on D-Bus (UPower's OnBattery, GameMode's
// ClientCount): asked without blocking, followed through PropertiesChanged and the service's name
// coming and going, and never started for this app's sake. It answers through its callback on
// the main thread, with nothing for "cannot tell", which it says once on standard error.
// Main thread only.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane::gtk {

using StateCallback = std::function<void(std::optional<bool>)>;

struct BusProperty {
    GBusType bus;
    const char* name;
    const char* path;
    const char* interface;
    const char* property;
    const GVariantType* type;
    bool (*holds)(GVariant* value);  // the value, known to be of `type`, as the state
    const char* service;             // who answers, for the messages: "UPower"
    const char* question;            // what cannot be told without it: "whether on battery"
};

class BusPropertyWatch {
public:
    BusPropertyWatch(const BusProperty& property, StateCallback changed);
    ~BusPropertyWatch();
    BusPropertyWatch(const BusPropertyWatch&) = delete;
    BusPropertyWatch& operator=(const BusPropertyWatch&) = delete;

private:
    static void on_proxy(GObject* source, GAsyncResult* result, gpointer self);
    void report();
    void cannot_tell(const std::string& why);

    const BusProperty& property_;
    StateCallback changed_;
    GCancellable* cancellable_;
    GDBusProxy* proxy_ = nullptr;
    bool said_missing_ = false;
};

}  // namespace corvane::gtk
