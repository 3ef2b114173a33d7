#pragma once
// The main window's own menu: a header bar with a menu button, as GNOME apps have, for desktops
// that show no tray item. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/menu_items.h"
#include "shell/shell.h"

namespace corvane::gtk {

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
