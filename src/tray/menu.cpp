#include "tray/menu.h"

#include "base/embedded.h"
#include "build_info.h"
#include "tray/jobs_menu.h"
#include "tray/processor_menu.h"
#include "tray/routing.h"
#include "tray/status_poller.h"

namespace corvane::tray {

std::string version_line(const std::string& version, const std::string& revision, const std::string& date) {
    return "Corvane " + version + " \u00b7 build " + revision + " \u00b7 " + date;
}

TrayDefinition tray_definition(const std::string& version_line) {
    TrayDefinition definition;
    definition.id = "main";
    definition.tooltip = "Corvane";
    if (auto icon = embedded("tray-template.png")) definition.icon_png = std::string(*icon);
    if (auto icon = embedded("corvane-tray-symbolic.svg")) definition.icon_svg = std::string(*icon);
    definition.menu = {
        {"status", "Corvane: checking\u2026", false, false},
        {"", "", false, true},
        {"open", "Open Corvane", true, false},
        {"pause", "Pause new jobs", true, false},
        when_to_run_menu(),
        {"settings", "Settings\u2026", true, false},
        {"", "", false, true},
        {"quit", "Quit Corvane", true, false},
        {"", "", false, true},
        {"stamp", version_line, false, false},
    };
    return definition;
}

MenuItemDefinition when_to_run_menu() {
    MenuItemDefinition item{"when_to_run", "When to run jobs"};
    item.submenu = when_to_run_items();
    item.submenu.push_back({"", "", false, true});
    item.submenu.push_back(processor_use_menu());
    return item;
}

std::vector<MenuItemDefinition> window_menu() {
    return {
        {"status", "Corvane: checking\u2026", false, false},
        {"", "", false, true},
        {"pause", "Pause new jobs", true, false},
        when_to_run_menu(),
        {"", "", false, true},
        {"quit", "Quit Corvane", true, false},
    };
}

std::optional<std::string> setup(App& app) {
    auto definition = tray_definition(version_line(app.version, build::REVISION, build::DATE));
    if (auto error = app.shell.create_tray(definition)) return error;
    app.shell.set_window_menu(window_menu());
    jobs(app);
    processor(app);
    if (!start_status_poller(app)) return std::string("could not start the status poller");
    return std::nullopt;
}

void handle_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        reopen(app);
    } else if (handle_jobs_event(app, id)) {
        return;
    } else if (handle_processor_event(app, id)) {
        return;
    } else if (id == "settings") {
        open_main_at(app, "/settings/engine");
    } else if (id == "quit") {
        app.shell.exit(0);
    }
}

}  // namespace corvane::tray
