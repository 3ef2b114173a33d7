// Menus built from the app's item definitions: submenus, marks the app owns, hidden items, and
// the window's header bar that carries the same items where the desktop has no tray.
#include <gtk/gtk.h>

#include "shell/gtk/shared/menu_items.h"
#include "shell/gtk/window_program/window_menu.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

// Looks only at the direct children of `menu`, so an item in a submenu has to be sought in that
// submenu. Hidden items are found too; the last match wins, and null means no match. Only the list
// is freed: the item still belongs to its menu and is valid as long as that menu is.
GtkMenuItem* child_labelled(GtkWidget* menu, const std::string& label) {
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next)
        if (GTK_IS_MENU_ITEM(child->data) && !GTK_IS_SEPARATOR_MENU_ITEM(child->data) &&
            label == gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)))
            found = GTK_MENU_ITEM(child->data);
    g_list_free(children);
    return found;
}

// Two items at the top, three under "when": one mark that starts set, one drawn as a radio, and
// one that starts hidden.
std::vector<MenuItemDefinition> definitions() {
    MenuItemDefinition battery{"battery", "Pause while on battery"};
    battery.toggle = MenuToggle::Check;
    battery.checked = true;
    MenuItemDefinition one{"idle_1", "1 minute"};
    one.toggle = MenuToggle::Radio;
    MenuItemDefinition left{"left", "Paused for", false};
    left.visible = false;
    MenuItemDefinition when{"when", "When to run jobs"};
    when.submenu = {battery, one, left};
    return {when, {"quit", "Quit Corvane"}};
}

TEST(MenuItems, MarksStayAsTheAppSetsThemAndChoicesReportIds) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::vector<std::string> chosen;
    gtk::MenuItems items([&](const std::string& id) { chosen.push_back(id); });
    GtkWidget* menu = items.build(definitions());
    GtkMenuItem* when = child_labelled(menu, "When to run jobs");
    ASSERT_NE(when, nullptr);
    GtkWidget* submenu = gtk_menu_item_get_submenu(when);
    ASSERT_NE(submenu, nullptr);
    // The cast lets a null through without a warning, so a missing label shows up at the assertion
    // below.
    auto* battery = GTK_CHECK_MENU_ITEM(child_labelled(submenu, "Pause while on battery"));
    auto* one = GTK_CHECK_MENU_ITEM(child_labelled(submenu, "1 minute"));
    ASSERT_TRUE(battery && one);
    EXPECT_TRUE(gtk_check_menu_item_get_active(battery));
    EXPECT_TRUE(gtk_check_menu_item_get_draw_as_radio(one));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child_labelled(submenu, "Paused for"))));

    // A click reports the id; the mark changes only when the app says so.
    gtk_menu_item_activate(GTK_MENU_ITEM(battery));
    // GTK flips a check item by itself when it is activated, so a mark still set here means the
    // click's own change did not last.
    EXPECT_TRUE(gtk_check_menu_item_get_active(battery));
    items.set_checked("battery", false);
    EXPECT_FALSE(gtk_check_menu_item_get_active(battery));
    gtk_menu_item_activate(GTK_MENU_ITEM(child_labelled(menu, "Quit Corvane")));
    // Battery was clicked once and then cleared by `set_checked`; a second "battery" here would
    // mean that the clearing was reported as a click.
    EXPECT_EQ(chosen, (std::vector<std::string>{"battery", "quit"})) << "setting a mark is not a choice";

    items.set_visible("left", true);
    // The lookup below goes by the new label, so it checks the text as well as the visibility.
    items.set_text("left", "Paused for 2 h 13 min");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(child_labelled(submenu, "Paused for 2 h 13 min"))));
    items.set_enabled("idle_1", false);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(one)));
}

TEST(WindowMenu, AHeaderBarWithAMenuButtonHoldsTheItems) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Set before the menu is built, which is given no title itself; the bar is expected to show
    // this one.
    gtk_window_set_title(GTK_WINDOW(window), "Corvane");
    std::vector<std::string> chosen;
    {
        gtk::WindowMenu menu(GTK_WINDOW(window), definitions(), [&](const std::string& id) { chosen.push_back(id); });
        GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
        ASSERT_TRUE(bar && GTK_IS_HEADER_BAR(bar));
        EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Corvane");
        GtkMenu* popup = gtk_menu_button_get_popup(GTK_MENU_BUTTON(menu.button()));
        ASSERT_NE(popup, nullptr);
        gtk_menu_item_activate(child_labelled(GTK_WIDGET(popup), "Quit Corvane"));
        EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
        // The window goes first, while `menu` is still in scope, so the menu's destructor runs
        // after its window was destroyed.
        gtk_widget_destroy(window);
    }

    // The variable holds a colon-separated list, and GNOME comes second here, so comparing the
    // whole value with one name would not match. An unset variable counts as no header bars.
    g_setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", TRUE);
    EXPECT_TRUE(gtk::desktop_uses_header_bars());
    g_setenv("XDG_CURRENT_DESKTOP", "XFCE", TRUE);
    EXPECT_FALSE(gtk::desktop_uses_header_bars());
    g_unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_FALSE(gtk::desktop_uses_header_bars());
}

}  // namespace
}  // namespace corvane::testing
