/*
 * Decides how the app comes up: the tray item is built first, and if that fails the update thread
 * is not started; --hidden then wins over --open=, which is not read in that case.
 */
#include "lib/startup.h"

#include "tray/menu.h"
#include "tray/no_host_notice.h"
#include "tray/routing.h"
#include "update/update_thread.h"

namespace corvane {

bool has_hidden_flag(const std::vector<std::string>& argv) {
    for (const auto& argument : argv)
        if (argument == "--hidden") return true;
    return false;
}

std::optional<std::string> open_argument(const std::vector<std::string>& argv) {
    // A bare --open= gives an empty text, not nothing, so startup's default of "/" applies only
    // when the argument is missing; --open=/a gives /a.
    for (const auto& argument : argv)
        if (argument.size() >= 7 && argument.starts_with("--open=")) return argument.substr(7);
    return std::nullopt;
}

std::optional<std::string> startup(App& app, const std::vector<std::string>& argv, std::ostream& diagnostics) {
    if (auto error = tray::setup(app)) {
        diagnostics << "corvane: could not start: " << *error << std::endl;
        return error;
    }
    update::start(app);
    if (has_hidden_flag(argv)) {
        app.shell.set_activation_policy(ActivationPolicy::Accessory);
        tray::tell_if_no_tray_host(app);
        return std::nullopt;
    }
    tray::open_main_at(app, open_argument(argv).value_or("/"));
    return std::nullopt;
}

}  // namespace corvane
