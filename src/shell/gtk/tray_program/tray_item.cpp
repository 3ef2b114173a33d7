/*
 * Puts the app's icon and menu in the panel and takes them away again. Building writes the icon
 * into a fresh folder, gives the indicator that folder and the icon's bare name, attaches the
 * menu, activates the item and last creates the registration that reports tray hosts. Results are
 * kept in members as they come, so the destructor can also clear up after a build that stopped
 * halfway.
 */
#include "shell/gtk/tray_program/tray_item.h"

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
    registration_.reset();
    if (indicator_) {
        // Passive hides the item even if something else still holds a reference to the indicator.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_) g_signal_handlers_disconnect_by_data(menu_, this);
    if (!icon_dir_.empty()) {
        // The file goes first, since g_rmdir removes only an empty folder.
        if (!icon_file_.empty()) g_unlink((icon_dir_ + "/" + icon_file_).c_str());
        g_rmdir(icon_dir_.c_str());
    }
}

std::optional<std::string> TrayItem::build(const TrayDefinition& definition, const std::string& title) {
    if (auto error = write_icon(definition)) return error;
    // Must follow the same test as write_icon, or the indicator looks for a name that was not
    // written.
    const char* icon_name = definition.icon_svg.empty() ? TEMPLATE_ICON_NAME : SYMBOLIC_ICON_NAME;
    indicator_ = app_indicator_new_with_path(definition.id.c_str(), icon_name,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (!indicator_) return std::string("cannot create the tray item");
    app_indicator_set_title(indicator_, title.c_str());
    menu_ = items_.build(definition.menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    registration_ = std::make_unique<ItemRegistration>(indicator_, indicator_item_path(definition.id), host_changed_);
    return std::nullopt;
}

// The item shows its icon by name from a private folder, where the icon is written once: the
// symbolic SVG where there is one, else the template PNG.
std::optional<std::string> TrayItem::write_icon(const TrayDefinition& definition) {
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/corvane-tray-XXXXXX";
    if (!g_mkdtemp_full(pattern.data(), 0700)) {
        return "cannot create a folder for the tray icon: " + std::string(g_strerror(errno));
    }
    // g_mkdtemp_full has replaced the X's in place, so this is the real folder name; after a
    // failure it stays empty and the destructor removes nothing.
    icon_dir_ = pattern;
    bool svg = !definition.icon_svg.empty();
    const std::string& content = svg ? definition.icon_svg : definition.icon_png;
    icon_file_ = svg ? std::string(SYMBOLIC_ICON_NAME) + ".svg" : std::string(TEMPLATE_ICON_NAME) + ".png";
    GError* error = nullptr;
    std::string path = icon_dir_ + "/" + icon_file_;
    if (!g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), &error)) {
        std::string text = "cannot write the tray icon: " + std::string(error->message);
        g_error_free(error);
        return text;
    }
    return std::nullopt;
}

}  // namespace corvane::gtk
