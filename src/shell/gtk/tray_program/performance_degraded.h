#pragma once
// The power profile daemon's `PerformanceDegraded` on the system bus: "high-operating-temperature"
// or "lap-detected" (a laptop on a lap) hold performance back for heat. Asked without blocking,
// kept up to date by the PropertiesChanged signal and read from the cache. Main thread only.
#include <gio/gio.h>

#include <optional>
#include <string>

namespace corvane::gtk {

// Whether a reason in the daemon's comma-separated list is one of heat.
bool degraded_for_heat(const std::string& reasons);

class PerformanceDegradedWatch {
public:
    PerformanceDegradedWatch();
    ~PerformanceDegradedWatch();
    PerformanceDegradedWatch(const PerformanceDegradedWatch&) = delete;
    PerformanceDegradedWatch& operator=(const PerformanceDegradedWatch&) = delete;

    // Nothing while no daemon answers.
    std::optional<bool> degraded();

private:
    static void on_proxy(GObject* source, GAsyncResult* result, gpointer self);

    GCancellable* cancellable_;
    GDBusProxy* proxy_ = nullptr;
};

}  // namespace corvane::gtk
