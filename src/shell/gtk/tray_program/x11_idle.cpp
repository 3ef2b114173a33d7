/*
 * Asks the X server for its idle counter and gives nothing at the first step that fails, so a
 * caller can tell no answer from an idle time of 0.
 */
#include "shell/gtk/tray_program/x11_idle.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#endif

namespace corvane::gtk {

std::optional<std::uint64_t> x11_idle_ms() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::uint64_t> idle;
    // A failed query leaves idle empty; info is freed either way.
    if (XScreenSaverQueryInfo(x, DefaultRootWindow(x), info)) idle = info->idle;
    XFree(info);
    return idle;
#else
    return std::nullopt;
#endif
}

}  // namespace corvane::gtk
