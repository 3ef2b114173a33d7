/*
 * Reads the desktop's name from the environment to tell whether a header bar fits, and builds that
 * bar with a menu button that opens the window's items.
 */
#include "shell/gtk/window_program/window_menu.h"

#include "base/i18n.h"

namespace corvane::gtk {

bool desktop_uses_header_bars() {
    const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    // The variable is a colon-separated list, so "ubuntu:GNOME" matches on its second name, in any
    // letter case; "GNOME-Classic" alone does not, as whole names are compared.
    gchar** names = g_strsplit(desktops, ":", -1);
    bool gnome = false;
    for (gchar** name = names; *name; ++name) gnome = gnome || g_ascii_strcasecmp(*name, "GNOME") == 0;
    g_strfreev(names);
    return gnome;
}

WindowMenu::WindowMenu(GtkWindow* window, const std::vector<MenuItemDefinition>& definitions,
                       std::function<void(const std::string& id)> chosen)
    : items_(std::move(chosen)) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    const char* title = gtk_window_get_title(window);
    // The bar keeps a title of its own, taken once here; a window without one gives empty text.
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title ? title : "");
    button_ = gtk_menu_button_new();
    gtk_widget_set_tooltip_text(button_, tr("Menu"));
    gtk_button_set_image(GTK_BUTTON(button_), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(button_), items_.build(definitions));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button_);
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window, bar);
}

}  // namespace corvane::gtk
