#pragma once
// The main window's own menu: a header bar with a menu button, as GNOME apps have, for desktops
// that show no tray item. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/shared/menu_items.h"
#include "shell/shell.h"

namespace corvane::gtk {

// Whether this desktop's own apps carry their menu in a header bar: GNOME, which shows no tray
// item unless an extension adds a tray. Elsewhere the window keeps the desktop's title bar.
bool desktop_uses_header_bars();

class WindowMenu {
public:
    // Puts the header bar on `window`, which must not be showing yet.
    WindowMenu(GtkWindow* window, const std::vector<MenuItemDefinition>& definitions,
               std::function<void(const std::string& id)> chosen);
    MenuItems& items() { return items_; }
    GtkWidget* button() const { return button_; }

private:
    MenuItems items_;
    GtkWidget* button_ = nullptr;
};

}  // namespace corvane::gtk
