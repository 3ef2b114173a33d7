/*
 * Describes the tray menu and the window's own menu, brings the tray up and routes choices. setup
 * creates the tray item, sets the window menu, then starts the two gates and the status poller,
 * whose updates address items by the ids given here. handle_menu_event gets such an id back and
 * acts on it or passes it on.
 */
#include "tray/menu.h"

#include "base/embedded.h"
#include "base/i18n.h"
#include "build_info.h"
#include "tray/job_gates.h"
#include "tray/routing.h"
#include "tray/status_poller.h"
#include "tray/when_to_run_menu.h"

namespace corvane::tray {

std::string version_line(const std::string& version, const std::string& revision, const std::string& date) {
    return format_text(tr("Corvane %s \u00b7 build %s \u00b7 %s"), {version, revision, date});
}

TrayDefinition tray_definition(const std::string& version_line) {
    TrayDefinition definition;
    definition.id = "main";
    definition.tooltip = "Corvane";
    // An icon that is not embedded leaves its field unset; the menu is built all the same.
    if (auto icon = embedded("tray-template.png")) definition.icon_png = std::string(*icon);
    if (auto icon = embedded("corvane-tray-symbolic.svg")) definition.icon_svg = std::string(*icon);
    definition.menu = {
        {"status", tr("Corvane: checking\u2026"), false, false},
        {"", "", false, true},
        {"open", tr("Open Corvane"), true, false},
        {"pause", tr("Pause new jobs"), true, false},
        when_to_run_menu(),
        {"settings", tr("Settings\u2026"), true, false},
        {"", "", false, true},
        {"quit", tr("Quit Corvane"), true, false},
        {"", "", false, true},
        {"stamp", version_line, false, false},
    };
    return definition;
}

// Items that the tray menu has too keep their ids here, so code that names an item by id serves
// either menu.
std::vector<MenuItemDefinition> window_menu() {
    return {
        {"status", tr("Corvane: checking\u2026"), false, false},
        {"", "", false, true},
        {"pause", tr("Pause new jobs"), true, false},
        when_to_run_menu(),
        {"", "", false, true},
        {"quit", tr("Quit Corvane"), true, false},
    };
}

std::optional<std::string> setup(App& app) {
    auto definition = tray_definition(version_line(app.version, build::REVISION, build::DATE));
    // An error here ends setup before the gates and the poller are started.
    if (auto error = app.shell.create_tray(definition)) return error;
    app.shell.set_window_menu(window_menu());
    // Comes after both menus are in place, since the gate's changes set texts and marks on their
    // items.
    jobs(app);
    processor(app);
    if (!start_status_poller(app)) return std::string("could not start the status poller");
    return std::nullopt;
}

void handle_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        // An id that no branch knows, such as that of a separator or the version line, does
        // nothing.
        reopen(app);
    } else if (handle_when_to_run_event(app, id)) {
        return;
    } else if (id == "settings") {
        open_main_at(app, "/settings/engine");
    } else if (id == "quit") {
        app.shell.exit(0);
    }
}

}  // namespace corvane::tray
