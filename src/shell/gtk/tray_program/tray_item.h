#pragma once
// The status item (StatusNotifierItem through Ayatana AppIndicator) and its menu. Main thread.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/shared/menu_items.h"
#include "shell/gtk/tray_program/item_registration.h"
#include "shell/shell.h"

// The indicator library's own type, declared here so its header stays out of this one.
typedef struct _AppIndicator AppIndicator;  // NOLINT(bugprone-reserved-identifier)

namespace corvane::gtk {

class TrayItem {
public:
    using Host = ItemRegistration::Host;
    // `chosen` hears menu choices; `host_changed` each coming and going of a tray host.
    explicit TrayItem(std::function<void(const std::string& id)> chosen, std::function<void(Host)> host_changed = {})
        : items_(std::move(chosen)), host_changed_(std::move(host_changed)) {}
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Builds the item; the error of the first step that failed.
    std::optional<std::string> build(const TrayDefinition& definition, const std::string& title);
    // Its menu's items, to change their texts and marks.
    MenuItems& items() { return items_; }
    void set_text(const std::string& id, const std::string& text) { items_.set_text(id, text); }
    // The item's current text, or nothing for an unknown id.
    std::optional<std::string> text(const std::string& id) const { return items_.text(id); }
    GtkWidget* menu() const { return menu_; }
    const std::string& icon_folder() const { return icon_dir_; }
    // Whether a StatusNotifier host is there to show the item, as far as known yet.
    Host host() const { return registration_ ? registration_->host() : Host::Unknown; }

private:
    std::optional<std::string> write_icon(const TrayDefinition& definition);

    MenuItems items_;
    std::function<void(Host)> host_changed_;
    std::string icon_dir_;
    std::string icon_file_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;                       // owned by items_
    std::unique_ptr<ItemRegistration> registration_;  // after the indicator, gone before it
};

}  // namespace corvane::gtk
