#pragma once
// The tray item with its menu, and the window's own menu where the desktop's apps have one. One
// menu item id names an item in both; the app changes items by id. Any thread: changes are
// carried out on the main thread, in the order they were asked for.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

enum class MenuToggle { None, Check, Radio };

struct MenuItemDefinition {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
    MenuToggle toggle = MenuToggle::None;  // a check or radio mark that the app sets
    bool checked = false;
    bool visible = true;
    std::vector<MenuItemDefinition> submenu{};  // not empty: the item opens this submenu
    bool operator==(const MenuItemDefinition&) const = default;
};

struct TrayDefinition {
    std::string id;
    std::string tooltip;
    std::string icon_png;  // PNG bytes of a template image, for panels that tint it
    std::vector<MenuItemDefinition> menu;
    // A "-symbolic" SVG that carries its own contrast, for panels that do not tint (Linux).
    std::string icon_svg;
};

// What changes of an item: each field given is set, the others stay.
struct MenuChange {
    std::optional<std::string> text{};
    std::optional<bool> checked{};
    std::optional<bool> enabled{};
    std::optional<bool> visible{};
};

class Menus {
public:
    virtual ~Menus() = default;

    // Answers the error of the first step that failed.
    virtual std::optional<std::string> create_tray(const TrayDefinition& definition) = 0;
    // Changes a menu item, in the tray menu and the window's menu alike; the toolkit is only
    // touched when the state differs. Choosing a check or radio item reports its id and leaves
    // the mark as it was: the app sets it.
    virtual void change_menu(const std::string& id, const MenuChange& change) = 0;
    // The main window's own menu (a menu button in its title bar) where the desktop's apps have
    // one (GNOME, which shows no tray item by default). Its choices reach menu_event like the tray's.
    virtual void set_window_menu(const std::vector<MenuItemDefinition>& items) = 0;
    // Whether something on the desktop shows the tray item (on Linux: a StatusNotifier host).
    // `answer` runs once, on the main thread: true as soon as there is one, false when none
    // came within `wait`. An item made before a host comes shows when it comes.
    virtual void check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) = 0;
};

}  // namespace corvane
