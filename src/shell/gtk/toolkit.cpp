/*
 * Opens GTK with GL switched off through GDK_GL, and switches off Mesa's shader cache; a variable
 * that is already set keeps its value.
 */
#include "shell/gtk/toolkit.h"

#include <gtk/gtk.h>

namespace corvane::gtk {

bool init_toolkit() {
    bool ours = !g_getenv("GDK_GL");
    if (ours) g_setenv("GDK_GL", "disable", TRUE);
    bool opened = gtk_init_check(nullptr, nullptr);
    if (ours) g_unsetenv("GDK_GL");
    return opened;
}

void disable_gl_shader_cache() {
    if (!g_getenv("MESA_SHADER_CACHE_DISABLE")) g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
}

}  // namespace corvane::gtk
