/*
 * Turns item definitions into nested GTK menus and keeps a map from id to widget, through which
 * later changes find their item. The mark and the visibility the app asked for are stored on the
 * widgets as object data. A click runs on_activate, which restores the stored mark and reports the
 * id; a new mark comes in through set_checked. build has to run first, as the map is empty until
 * then.
 */
#include "shell/gtk/shared/menu_items.h"

namespace corvane::gtk {
namespace {

constexpr const char* ID_KEY = "corvane-id";
constexpr const char* WANTED_KEY = "corvane-checked";  // the mark the app set

}  // namespace

MenuItems::~MenuItems() {
    if (!menu_) return;
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

GtkWidget* MenuItems::build(const std::vector<MenuItemDefinition>& definitions) {
    menu_ = build_menu(definitions);
    // The menu starts with a floating reference; sinking it makes this object the owner, and the
    // destructor's unref pairs with it.
    g_object_ref_sink(menu_);
    gtk_widget_show_all(menu_);
    // show_all shows what should stay hidden too.
    for (auto& [id, item] : items_)
        if (!g_object_get_data(G_OBJECT(item), "corvane-visible")) gtk_widget_hide(GTK_WIDGET(item));
    return menu_;
}

// build_item calls back here for a submenu, so items at any depth land in the same map and are
// reached by id alike.
GtkWidget* MenuItems::build_menu(const std::vector<MenuItemDefinition>& definitions) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& definition : definitions) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(definition));
    return menu;
}

GtkWidget* MenuItems::build_item(const MenuItemDefinition& definition) {
    if (definition.separator) return gtk_separator_menu_item_new();
    GtkWidget* item;
    if (definition.toggle == MenuToggle::None) {
        item = gtk_menu_item_new_with_label(definition.text.c_str());
    } else {
        item = gtk_check_menu_item_new_with_label(definition.text.c_str());
        // A radio item here is a check item drawn differently and has no group: marking one leaves
        // the others as they are.
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), definition.toggle == MenuToggle::Radio);
        // Changing the mark emits "activate", and on_activate is not connected yet, so building
        // reports no choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), definition.checked);
        g_object_set_data(G_OBJECT(item), WANTED_KEY, GINT_TO_POINTER(definition.checked ? 1 : 0));
    }
    gtk_widget_set_sensitive(item, definition.enabled);
    // A hidden item stores 0, which reads back as null; build looks for that after showing
    // everything.
    g_object_set_data(G_OBJECT(item), "corvane-visible", GINT_TO_POINTER(definition.visible ? 1 : 0));
    g_object_set_data_full(G_OBJECT(item), ID_KEY, g_strdup(definition.id.c_str()), g_free);
    // An item with a submenu gets no handler, so its id is not reported as a choice.
    if (!definition.submenu.empty())
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(definition.submenu));
    else
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    // A repeated id leads to the item entered last; a submenu's items enter before their parent.
    if (!definition.id.empty()) items_[definition.id] = GTK_MENU_ITEM(item);
    return item;
}

void MenuItems::set_text(const std::string& id, const std::string& text) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    const char* current = gtk_menu_item_get_label(found->second);
    if (current && text == current) return;
    gtk_menu_item_set_label(found->second, text.c_str());
}

void MenuItems::set_checked(const std::string& id, bool checked) {
    auto found = items_.find(id);
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second)) return;
    // Stored even when the mark already matches, as on_activate compares against it after the next
    // click.
    g_object_set_data(G_OBJECT(found->second), WANTED_KEY, GINT_TO_POINTER(checked ? 1 : 0));
    auto* check = GTK_CHECK_MENU_ITEM(found->second);
    if (gtk_check_menu_item_get_active(check) == checked) return;
    // Setting the mark emits "activate"; unblocked, this change would be reported as a click.
    g_signal_handlers_block_by_func(check, reinterpret_cast<gpointer>(on_activate), this);
    gtk_check_menu_item_set_active(check, checked);
    g_signal_handlers_unblock_by_func(check, reinterpret_cast<gpointer>(on_activate), this);
}

void MenuItems::set_enabled(const std::string& id, bool enabled) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    if (gtk_widget_get_sensitive(GTK_WIDGET(found->second)) != enabled)
        gtk_widget_set_sensitive(GTK_WIDGET(found->second), enabled);
}

void MenuItems::set_visible(const std::string& id, bool visible) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    g_object_set_data(G_OBJECT(found->second), "corvane-visible", GINT_TO_POINTER(visible ? 1 : 0));
    if (gtk_widget_get_visible(GTK_WIDGET(found->second)) != visible)
        gtk_widget_set_visible(GTK_WIDGET(found->second), visible);
}

std::optional<std::string> MenuItems::text(const std::string& id) const {
    auto found = items_.find(id);
    if (found == items_.end()) return std::nullopt;
    const char* current = gtk_menu_item_get_label(found->second);
    return std::string(current ? current : "");
}

// A click toggles a check item by itself: its mark goes back to what the app set, and the app,
// told of the choice, sets the new one.
void MenuItems::on_activate(GtkMenuItem* item, gpointer self) {
    auto* items = static_cast<MenuItems*>(self);
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        // With a stored 1, a click has already turned the mark to 0; it goes back to 1, and the
        // app hears the id and may then set 0.
        bool wanted = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), WANTED_KEY)) != 0;
        auto* check = GTK_CHECK_MENU_ITEM(item);
        if (gtk_check_menu_item_get_active(check) != wanted) {
            g_signal_handlers_block_by_func(check, reinterpret_cast<gpointer>(on_activate), self);
            gtk_check_menu_item_set_active(check, wanted);
            g_signal_handlers_unblock_by_func(check, reinterpret_cast<gpointer>(on_activate), self);
        }
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_KEY));
    if (id && *id && items->chosen_) items->chosen_(id);
}

// Types are checked before each get, which would throw on a mismatch: {"checked": "yes"} changes
// nothing, while {"text": "Open", "enabled": false} changes both.
void MenuItems::apply(const std::string& id, const nlohmann::json& change) {
    if (!change.is_object()) return;
    if (auto text = change.find("text"); text != change.end() && text->is_string())
        set_text(id, text->get<std::string>());
    if (auto on = change.find("checked"); on != change.end() && on->is_boolean()) set_checked(id, on->get<bool>());
    if (auto on = change.find("enabled"); on != change.end() && on->is_boolean()) set_enabled(id, on->get<bool>());
    if (auto on = change.find("visible"); on != change.end() && on->is_boolean()) set_visible(id, on->get<bool>());
}

}  // namespace corvane::gtk
