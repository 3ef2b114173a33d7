#pragma once
// The status item (StatusNotifierItem through Ayatana AppIndicator) and its menu. Main thread.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace corvane::gtk {

class TrayItem {
public:
    explicit TrayItem(std::function<void(const std::string& id)> chosen) : chosen_(std::move(chosen)) {}
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Builds the item; the error of the first step that failed.
    std::optional<std::string> build(const TrayDefinition& definition, const std::string& title);
    void set_text(const std::string& id, const std::string& text);
    // The item's current text, or nothing for an unknown id.
    std::optional<std::string> text(const std::string& id) const;
    GtkWidget* menu() const { return menu_; }
    const std::string& icon_folder() const { return icon_dir_; }

private:
    std::optional<std::string> write_icon(const std::string& png);
    GtkWidget* build_menu(const TrayDefinition& definition);
    static void on_activate(GtkMenuItem* item, gpointer self);

    std::function<void(const std::string& id)> chosen_;
    std::string icon_dir_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkMenuItem*> items_;
};

}  // namespace corvane::gtk
