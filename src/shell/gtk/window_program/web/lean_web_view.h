#pragma once
// Keeps the web view's memory down: features the app's pages never use stay off, the web and
// network processes release caches under a modest limit, and a hidden window gives memory back.
#include <webkit2/webkit2.h>

namespace corvane::gtk {

// Memory-pressure limits for the web and network processes. Call before the context is made.
WebKitMemoryPressureSettings* lean_memory_pressure_settings();

// Turns off what neither the setup page nor the studio uses: the back-forward page cache, WebGL,
// WebAudio, camera and microphone, WebRTC, encrypted and streamed media, the developer tools.
void apply_lean_settings(WebKitSettings* settings);

// Once the window has been hidden a while, the app's allocator returns its free pages to the
// system. The page keeps running.
void release_memory_when_hidden(GtkWidget* window, WebKitWebContext* context);

}  // namespace corvane::gtk
