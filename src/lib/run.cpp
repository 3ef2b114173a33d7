/*
 * Builds the app in a fixed order and hands it to the platform shell, whose event loop drives the
 * rest. run makes the environment, the shell, the translations and the app handle, fills in the
 * handle's remaining parts, and only then enters shell->run with the config and the hooks. The
 * hooks turn the shell's events into calls on the one App; when the loop returns, its code ends
 * the process.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.h"
#include "app/builtin_pages.h"
#include "base/app_names.h"
#include "base/i18n.h"
#include "build_info.h"
#include "jobs/engine_service.h"
#include "lib/launch_at_login.h"
#include "lib/lifecycle.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "tray/engine_client.h"
#include "tray/menu.h"

namespace corvane {
namespace {

UpdaterSettings updater_settings() {
    UpdaterSettings settings;
    settings.public_endpoints = {build::UPDATE_ENDPOINT_1, build::UPDATE_ENDPOINT_2};
    // The words in double braces stay in the address as they are: nothing here fills them in.
    settings.local_endpoint = std::string(tray::ENGINE_BASE) +
                              "/api/app/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";
    settings.pubkey = build::UPDATE_PUBKEY;
#if defined(__APPLE__)
    settings.target = "darwin";
#else
    settings.target = "linux";
#endif
#if defined(__aarch64__)
    settings.arch = "aarch64";
#else
    // Anything but 64-bit ARM is taken for x86_64, so a build for a third processor needs a branch
    // of its own.
    settings.arch = "x86_64";
#endif
    return settings;
}

AppConfig app_config(const App& app) {
    AppConfig config;
    config.product_name = "Corvane";
    config.identifier = APP_IDENTIFIER;
    config.version = app.version;
    config.main_window = {MAIN_WINDOW, "Corvane", 1320, 860, 960, 640, SETUP_PAGE_URL};
    config.assets = builtin_page;
    config.content_security_policy = CONTENT_SECURITY_POLICY;
    std::string studio_origin = app.engine_base;
    // The studio's origin is the same engine_base that dispatch compares callers with, so
    // navigation and command rights must change together.
    config.navigable_origins = {BUILTIN_ORIGIN, studio_origin};
    return config;
}

// Every hook but build_failed holds a reference to app, which must therefore outlive the shell's
// loop.
ShellHooks app_hooks(App& app) {
    ShellHooks hooks;
    hooks.build_failed = [](const std::string& error) {
        std::cerr << "error while building Corvane: " << error << std::endl;
    };
    hooks.startup = [&app](const std::vector<std::string>& argv) { return startup(app, argv); };
    hooks.window_event = [&app](WindowEvent event) { return on_window_event(app, event); };
    hooks.run_event = [&app](RunEvent event) { on_run_event(app, event); };
    hooks.second_launch = [&app](const std::vector<std::string>& argv, const std::string&) {
        on_second_launch(app, argv);
    };
    hooks.command = [&app](const CommandCall& call, const ReplyPtr& reply) { return dispatch(app, call, reply); };
    hooks.menu_event = [&app](const std::string& id) { tray::handle_menu_event(app, id); };
    hooks.tray_host_changed = [&app](bool shown) { on_tray_host_changed(app, shown); };
    hooks.window_shown = [&app](bool shown) { on_window_shown(app, shown); };
    hooks.bundle_replaced = [&app](const std::string& program) { on_bundle_replaced(app, program); };
    return hooks;
}

}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    // The shell, its single-instance service and notifications come up with the event loop; the
    // app handle lives for the whole process, since every thread reaches through it.
    static SystemClock clock;
    // The environment, read once: everything below takes it from the app handle.
    Env env = Env::from_process();
    std::unique_ptr<Shell> shell = make_platform_shell(env);
    // Before any text is made and before any thread starts: gettext's set-up is not thread-safe.
    setup_translations(shell->resource_dir().value_or(".") + "/locale", true);
    // value_or evaluates arguments.at(0) even when the shell knows its path, so argv must hold at
    // least the program name.
    auto* app = new App{*shell,
                        clock,
                        build::VERSION,
                        tray::ENGINE_BASE,
                        updater_settings(),
                        make_launch_at_login(shell->executable_path().value_or(arguments.at(0)), env),
                        env};
    // These parts are set before shell->run, since the hooks can reach them from the first event
    // on.
    app->desktop = make_platform_desktop();
    app->settings = std::make_unique<SettingsFile>(SettingsFile::path_for(app->env));
    app->engine_load = make_platform_engine_load(engine_service(app->env, tray::corv(app->env, "")), app->env);
    int code = shell->run(app_config(*app), app_hooks(*app), arguments);
    // Threads still hold the app handle: leave without running destructors under them.
    std::fflush(nullptr);
    // _Exit does not promise to flush stdio buffers, so the fflush has to come first; app and
    // shell are never destroyed.
    std::_Exit(code);
}

}  // namespace corvane
