#include "shell/gtk/shared/toolkit.h"

#include <gtk/gtk.h>

#include <clocale>
#include <string>

#include "base/i18n.h"

namespace corvane::gtk {

bool init_toolkit() {
    bool ours = !g_getenv("GDK_GL");
    if (ours) g_setenv("GDK_GL", "disable", TRUE);
    // GTK sets the locale from the environment again; the messages' locale stays the one the
    // app's translations chose (with no locale set at all, one in which gettext reads LANGUAGE).
    const char* messages = setlocale(LC_MESSAGES, nullptr);
    std::string chosen = messages ? messages : "C";
    bool opened = gtk_init_check(nullptr, nullptr);
    setlocale(LC_MESSAGES, chosen.c_str());
    if (ours) g_unsetenv("GDK_GL");
    // The menus and dialogs read the way the app's texts do, whatever GTK's own catalogs say.
    gtk_widget_set_default_direction(is_right_to_left(translation_language()) ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    return opened;
}

void disable_gl_shader_cache() {
    if (!g_getenv("MESA_SHADER_CACHE_DISABLE")) g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
}

}  // namespace corvane::gtk
