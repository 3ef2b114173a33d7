/*
 * Puts an item in the desktop's status area, with an icon read from a private folder and a menu
 * whose choices are reported by id. build writes the icon first, then makes the indicator, its
 * menu and the registration, and returns at the first failure. Later text changes find their menu
 * item through a map filled while the menu is built. The destructor takes down whatever part of
 * this exists.
 */
#include "shell/gtk/tray_item.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>

namespace corvane::gtk {

namespace {
// A symbolic name, so panels that recolour symbolic icons do so with this one.
constexpr const char* SYMBOLIC_ICON_NAME = "corvane-tray-symbolic";
constexpr const char* TEMPLATE_ICON_NAME = "corvane-tray";
}  // namespace

TrayItem::~TrayItem() {
    // Made last and from the indicator, the registration goes before it.
    registration_.reset();
    if (indicator_) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_) {
        g_signal_handlers_disconnect_by_data(menu_, this);
        for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    if (!icon_dir_.empty()) {
        // The file goes first, as a folder can be removed only when it is empty.
        if (!icon_file_.empty()) g_unlink((icon_dir_ + "/" + icon_file_).c_str());
        g_rmdir(icon_dir_.c_str());
    }
}

std::optional<std::string> TrayItem::build(const TrayDefinition& definition, const std::string& title) {
    // This also sets icon_dir_, which the indicator is given below as the place to look up its
    // icon.
    if (auto error = write_icon(definition)) return error;
    // The name carries no extension and has to match the file write_icon chose:
    // corvane-tray-symbolic for corvane-tray-symbolic.svg.
    const char* icon_name = definition.icon_svg.empty() ? TEMPLATE_ICON_NAME : SYMBOLIC_ICON_NAME;
    indicator_ = app_indicator_new_with_path(definition.id.c_str(), icon_name,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (!indicator_) return std::string("cannot create the tray item");
    app_indicator_set_title(indicator_, title.c_str());
    menu_ = build_menu(definition);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    registration_ = std::make_unique<ItemRegistration>(indicator_, indicator_item_path(definition.id), host_changed_);
    return std::nullopt;
}

// The item shows its icon by name from a private folder, where the icon is written once: the
// symbolic SVG where there is one, else the template PNG.
std::optional<std::string> TrayItem::write_icon(const TrayDefinition& definition) {
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/corvane-tray-XXXXXX";
    // The X's are replaced in place, so pattern then holds the real path; mode 0700 keeps the
    // folder to this user.
    if (!g_mkdtemp_full(pattern.data(), 0700)) {
        return "cannot create a folder for the tray icon: " + std::string(g_strerror(errno));
    }
    // Stored only after success, because the destructor removes the folder named here.
    icon_dir_ = pattern;
    bool svg = !definition.icon_svg.empty();
    const std::string& content = svg ? definition.icon_svg : definition.icon_png;
    icon_file_ = svg ? std::string(SYMBOLIC_ICON_NAME) + ".svg" : std::string(TEMPLATE_ICON_NAME) + ".png";
    GError* error = nullptr;
    std::string path = icon_dir_ + "/" + icon_file_;
    // The length is passed because a PNG holds zero bytes, at which a plain C string would end.
    if (!g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), &error)) {
        std::string text = "cannot write the tray icon: " + std::string(error->message);
        g_error_free(error);
        return text;
    }
    return std::nullopt;
}

GtkWidget* TrayItem::build_menu(const TrayDefinition& definition) {
    GtkWidget* menu = gtk_menu_new();
    // Sinks the floating reference: the menu is then owned through menu_, and the destructor
    // releases it.
    g_object_ref_sink(menu);
    for (const auto& entry : definition.menu) {
        GtkWidget* item;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The item holds its own copy of the id, freed with it, so the definition need not
            // outlive the menu.
            g_object_set_data_full(G_OBJECT(item), "corvane-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
            if (!entry.id.empty()) items_[entry.id] = GTK_MENU_ITEM(item);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

void TrayItem::set_text(const std::string& id, const std::string& text) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    const char* current = gtk_menu_item_get_label(found->second);
    if (current && text == current) return;
    gtk_menu_item_set_label(found->second, text.c_str());
}

std::optional<std::string> TrayItem::text(const std::string& id) const {
    auto found = items_.find(id);
    if (found == items_.end()) return std::nullopt;
    const char* current = gtk_menu_item_get_label(found->second);
    // A missing label reads as empty text, so that nothing is left to mean an unknown id.
    return std::string(current ? current : "");
}

void TrayItem::on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<TrayItem*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id"));
    if (id && tray->chosen_) tray->chosen_(id);
}

}  // namespace corvane::gtk
