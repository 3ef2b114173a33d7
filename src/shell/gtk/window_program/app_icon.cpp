/*
 * Sets GTK's default window icon by theme name or, failing that, from the bundle's picture files,
 * and tells whether either way gave one.
 */
#include "shell/gtk/window_program/app_icon.h"

#include <gtk/gtk.h>

namespace corvane::gtk {

namespace {

// The bundle's pictures, largest first; the desktop picks the size it draws.
constexpr int BUNDLE_ICON_SIZES[] = {256, 128, 48};

}  // namespace

bool set_default_window_icon(const std::string& icon_name, const std::optional<std::string>& resources) {
    if (!icon_name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
        gtk_window_set_default_icon_name(icon_name.c_str());
        return true;
    }
    if (!resources) return false;
    GList* pictures = nullptr;
    for (int size : BUNDLE_ICON_SIZES) {
        std::string path = *resources + "/icons/corvane-" + std::to_string(size) + ".png";
        // A size that is missing or unreadable is skipped, so one readable picture is enough.
        if (GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr))
            pictures = g_list_append(pictures, picture);
    }
    if (!pictures) return false;
    gtk_window_set_default_icon_list(pictures);
    // GTK holds references of its own by now, so ours go with the list.
    g_list_free_full(pictures, g_object_unref);
    return true;
}

}  // namespace corvane::gtk
