#pragma once
// A GtkMenu built from the app's item definitions, and the widgets of its items by id, so that
// texts and marks can be changed later. Check and radio items keep the mark the app last set: a
// click reports the id and the app decides. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace corvane::gtk {

class MenuItems {
public:
    explicit MenuItems(std::function<void(const std::string& id)> chosen) : chosen_(std::move(chosen)) {}
    ~MenuItems();
    MenuItems(const MenuItems&) = delete;
    MenuItems& operator=(const MenuItems&) = delete;

    // The menu, owned by this object.
    GtkWidget* build(const std::vector<MenuItemDefinition>& definitions);

    void set_text(const std::string& id, const std::string& text);
    void set_checked(const std::string& id, bool checked);
    void set_enabled(const std::string& id, bool enabled);
    void set_visible(const std::string& id, bool visible);
    // One change of item `id`, as {"text": ...}, {"checked": ...}, {"enabled": ...} or
    // {"visible": ...}; fields of another type are left out.
    void apply(const std::string& id, const nlohmann::json& change);
    std::optional<std::string> text(const std::string& id) const;

private:
    GtkWidget* build_menu(const std::vector<MenuItemDefinition>& definitions);
    GtkWidget* build_item(const MenuItemDefinition& definition);
    static void on_activate(GtkMenuItem* item, gpointer self);

    std::function<void(const std::string&)> chosen_;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkMenuItem*> items_;
};

}  // namespace corvane::gtk
