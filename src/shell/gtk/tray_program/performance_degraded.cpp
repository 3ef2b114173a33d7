/*
 * Tells from the proxy's property cache whether heat holds performance back, with no bus call at
 * the time of asking. The constructor starts making the proxy, on_proxy stores it, and degraded()
 * reads it; until then, or after a failure, there is no answer.
 */
#include "shell/gtk/tray_program/performance_degraded.h"

#include <sstream>

namespace corvane::gtk {
namespace {

constexpr const char* POWER_PROFILES = "net.hadess.PowerProfiles";
constexpr const char* POWER_PROFILES_PATH = "/net/hadess/PowerProfiles";

}  // namespace

// Compares whole entries: "lap-detected,other" is true, an empty list false.
bool degraded_for_heat(const std::string& reasons) {
    std::stringstream list(reasons);
    std::string reason;
    while (std::getline(list, reason, ','))
        if (reason == "high-operating-temperature" || reason == "lap-detected") return true;
    return false;
}

PerformanceDegradedWatch::PerformanceDegradedWatch() : cancellable_(g_cancellable_new()) {
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr,
                             POWER_PROFILES, POWER_PROFILES_PATH, POWER_PROFILES, cancellable_, on_proxy, this);
}

PerformanceDegradedWatch::~PerformanceDegradedWatch() {
    g_cancellable_cancel(cancellable_);
    if (proxy_) g_object_unref(proxy_);
    g_object_unref(cancellable_);
}

void PerformanceDegradedWatch::on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    // The error must be checked before `data` is used: after a cancelled call it points to a
    // destroyed watch.
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    if (error) {
        // Cancelled: the watch is gone. Else no system bus: the daemon cannot tell, and the
        // sensors speak for themselves.
        g_error_free(error);
        return;
    }
    static_cast<PerformanceDegradedWatch*>(data)->proxy_ = proxy;
}

std::optional<bool> PerformanceDegradedWatch::degraded() {
    if (!proxy_) return std::nullopt;
    // The proxy exists even when no daemon runs; a null owner tells that case apart.
    gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
    GVariant* value = owner ? g_dbus_proxy_get_cached_property(proxy_, "PerformanceDegraded") : nullptr;
    g_free(owner);
    std::optional<bool> answer;
    // An empty string is a real answer, false; a missing property or another type stays "cannot
    // tell".
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        answer = degraded_for_heat(g_variant_get_string(value, nullptr));
    if (value) g_variant_unref(value);
    return answer;
}

}  // namespace corvane::gtk
