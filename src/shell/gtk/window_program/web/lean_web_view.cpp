#include "shell/gtk/window_program/web/lean_web_view.h"

#include <malloc.h>

#include <initializer_list>

namespace corvane::gtk {
namespace {

// The hidden window's memory is released after it has stayed hidden this long, so a quick
// close-and-reopen does not pay for it.
constexpr guint RELEASE_DELAY_SECONDS = 5;

// Web processes of the two pages stay far below this; above it they drop caches first.
constexpr guint MEMORY_LIMIT_MB = 256;

// Holds both objects until the timer has run, so a window destroyed meanwhile is still safe to ask.
struct Release {
    Release(GtkWidget* window, WebKitWebContext* context)
        : window(GTK_WIDGET(g_object_ref(window))), context(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {}
    ~Release() {
        g_object_unref(window);
        g_object_unref(context);
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    GtkWidget* window;
    WebKitWebContext* context;
};

gboolean release_now(gpointer data) {
    auto* release = static_cast<Release*>(data);
    if (!gtk_widget_get_visible(release->window)) malloc_trim(0);
    return G_SOURCE_REMOVE;
}

void on_hide(GtkWidget* window, gpointer context) {
    auto* release = new Release(window, WEBKIT_WEB_CONTEXT(context));
    g_timeout_add_seconds_full(G_PRIORITY_LOW, RELEASE_DELAY_SECONDS, release_now, release,
                               [](gpointer data) { delete static_cast<Release*>(data); });
}

// Sets a boolean property only where this WebKit has it, so an older or newer library warns of nothing.
void turn_off(WebKitSettings* settings, const char* property) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), property))
        g_object_set(settings, property, FALSE, nullptr);
}

}  // namespace

WebKitMemoryPressureSettings* lean_memory_pressure_settings() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, MEMORY_LIMIT_MB);
    return pressure;
}

void apply_lean_settings(WebKitSettings* settings) {
    for (const char* property : {"enable-page-cache", "enable-webgl", "enable-webaudio", "enable-media-stream",
                                 "enable-webrtc", "enable-encrypted-media", "enable-mediasource",
                                 "enable-developer-extras", "javascript-can-open-windows-automatically"})
        turn_off(settings, property);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void release_memory_when_hidden(GtkWidget* window, WebKitWebContext* context) {
    g_signal_connect(window, "hide", G_CALLBACK(on_hide), context);
}

}  // namespace corvane::gtk
