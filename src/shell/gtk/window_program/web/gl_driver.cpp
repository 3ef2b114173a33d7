#include "shell/gtk/window_program/web/gl_driver.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace corvane::gtk {

void warm_gl_driver() {
    // A display of no window system: it loads the same driver as WebKit's (every driver of the
    // system's GL library is one file) without a connection of its own to the display server.
    // It stays open: WebKit may be given this very display, and the driver must stay loaded until
    // WebKit's own display holds it.
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) (void)eglInitialize(display, nullptr, nullptr);
    eglReleaseThread();
}

}  // namespace corvane::gtk
