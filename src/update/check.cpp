#include "update/check.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/user_install.h"
#include "base/i18n.h"
#include "tray/engine_client.h"
#include "update/installer.h"
#include "update/notify.h"
#include "update/self_updater.h"

namespace corvane::update {
namespace fs = std::filesystem;
namespace {

struct Found {
    Updater updater;  // the one that found it: its download carries the same headers
    std::optional<Update> update;
};

UpdaterOptions options_for(const App& app, std::vector<std::string> endpoints, Headers headers) {
    UpdaterOptions options;
    options.current_version = app.version;
    options.target = app.updater.target;
    options.arch = app.updater.arch;
    options.pubkey = app.updater.pubkey;
    options.endpoints = std::move(endpoints);
    options.headers = std::move(headers);
    options.timeout = app.updater.timeout;
    options.user_install = user_install(app.env);
    return options;
}

Result<Found> ask(UpdaterOptions options) {
    auto updater = Updater::make(std::move(options));
    if (!updater) return Error{updater.error()};
    auto update = updater.value().check();
    if (!update) return Error{update.error()};
    return Found{std::move(updater.value()), std::move(update.value())};
}

// The public hosts; only when they fail, the engine. When the public hosts answer "no update"
// the engine is not asked.
Result<Found> find_update(App& app) {
    auto public_updater = Updater::make(options_for(app, app.updater.public_endpoints, {}));
    if (!public_updater) return Error{public_updater.error()};
    if (auto update = public_updater.value().check())
        return Found{std::move(public_updater.value()), std::move(update.value())};
    return ask(options_for(app, {app.updater.local_endpoint}, {tray::token_header(app.env)}));
}

Result<fs::path> running_bundle(App& app) {
    auto executable = app.shell.executable_path();
    if (!executable) return Error{"the app's program path is unknown"};
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(*executable, error);
    if (error) return Error{"the app's program path is unknown"};
    return bundle_of(resolved);
}

// The check could not run to its end because a setup script holds the run slot.
CheckOutcome not_now() {
    return {CheckOutcome::Failed, tray::CHECK_NOT_NOW, {}};
}

bool slot_free(App& app) {
    auto running = app.running.pid.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    return running && !running.value();
}

CheckOutcome install(App& app, const Found& found, InstallGate& gate) {
    const Update& update = *found.update;
    // An offer whose signature is for another release fails here, before "Updating Corvane".
    if (auto confirmed = found.updater.confirm(update); !confirmed)
        return {CheckOutcome::Failed, confirmed.error(), {}};
    // Another check is installing it; the app restarts into it.
    if (!gate.try_enter()) return {CheckOutcome::BeingInstalled, {}, {}};
    // A setup script started while this check asked the hosts: the app is not replaced under it.
    if (!slot_free(app)) {
        gate.leave(/*installed=*/false);
        return not_now();
    }
    notify(app, tr("Updating Corvane"),
           format_text(tr("Installing version %s (was %s)"), {update.version, update.current_version}));
    auto bundle = running_bundle(app);
    Result<void> installed =
        bundle ? found.updater.download_and_install(update, bundle.value()) : Result<void>(Error{bundle.error()});
    gate.leave(installed.ok());
    if (!installed) return {CheckOutcome::Failed, installed.error(), {}};
    return {CheckOutcome::Installed, {}, (bundle.value() / BUNDLE_EXECUTABLE).string()};
}

// An automatic check while downloads wait for a connection that is not metered: the update is
// announced (once for each version) and a later check installs it. An offer whose signature is
// for another release is not announced.
CheckOutcome hold(App& app, const Found& found) {
    const Update& update = *found.update;
    if (auto confirmed = found.updater.confirm(update); !confirmed)
        return {CheckOutcome::Failed, confirmed.error(), {}};
    if (app.held_downloads.hold_app_update(update.version))
        notify(app, format_text(tr("Corvane %s is available"), {update.version}),
               tr("It installs when the connection is no longer metered, or now if you check for updates."));
    return {CheckOutcome::Held, {}, {}};
}

CheckOutcome find_and_install(App& app, bool manual, InstallGate& gate) {
    auto found = find_update(app);
    if (!found) return {CheckOutcome::Failed, found.error(), {}};
    if (!found.value().update) {
        app.held_downloads.release_app_update();
        return {};
    }
    if (!manual && app.downloads_wait.load()) return hold(app, found.value());
    app.held_downloads.release_app_update();
    return install(app, found.value(), gate);
}

// Each user knows of an install, whoever asked for it: the app is about to restart.
void tell_installed(App& app) {
    notify(app, tr("Corvane updated"), tr("Restarting the app; the engine follows between jobs"));
}

Result<tray::CheckFound> found_of(const CheckOutcome& outcome) {
    if (outcome.kind == CheckOutcome::Failed) return Error{outcome.error};
    if (outcome.kind == CheckOutcome::BeingInstalled) return tray::CheckFound::BeingInstalled;
    // Held too: only an automatic check holds an update back, and it reads no answer.
    return tray::CheckFound::NoUpdate;
}

// The restart ends this process; this thread only waits for that.
[[noreturn]] void restart_into(App& app, const CheckOutcome& installed) {
    app.shell.restart(installed.executable);
    for (;;) app.clock.sleep_for(std::chrono::hours(1));
}

}  // namespace

void tidy_installs(App& app) {
    std::vector<fs::path> bundles;
    if (auto bundle = running_bundle(app)) bundles.push_back(bundle.value());
    if (auto install = user_install(app.env)) bundles.push_back(install->bundle);
    for (const auto& bundle : bundles) tidy_beside(bundle);
}

InstallGate& process_install_gate() {
    static InstallGate gate;
    return gate;
}

CheckOutcome run_check(App& app, bool manual, InstallGate& gate) {
    // The user's check also lets the engine sync download what it waits for.
    if (manual) app.held_downloads.user_asked();
    // Another check is installing: no need to ask the hosts, the app is about to restart.
    if (gate.taken()) return {CheckOutcome::BeingInstalled, {}, {}};
    // A setup script is running (a page's run or the engine sync): no request is made. The lock
    // is held only for this look.
    auto running = app.running.pid.with([](const std::optional<std::uint32_t>& pid) { return pid.has_value(); });
    CheckOutcome outcome;
    if (!running)
        outcome = {CheckOutcome::Failed, running.error(), {}};
    else if (running.value())
        outcome = not_now();
    else
        outcome = find_and_install(app, manual, gate);
    if (outcome.kind == CheckOutcome::Installed) tell_installed(app);
    return outcome;
}

std::optional<tray::Notice> notice_for(const App& app, const CheckOutcome& outcome) {
    switch (outcome.kind) {
        case CheckOutcome::NoUpdate:
            return tray::Notice{tr("Corvane is up to date"), format_text(tr("Version %s"), {app.version})};
        case CheckOutcome::BeingInstalled:
            return tray::Notice{tr("Updating Corvane"),
                                tr("An update is being installed; Corvane restarts when it is done.")};
        case CheckOutcome::Failed:
            // The one error of the app's own words; the others are the hosts' or the system's.
            return tray::Notice{tr("Could not check for updates"),
                                outcome.error == tray::CHECK_NOT_NOW ? tr(tray::CHECK_NOT_NOW) : outcome.error};
        case CheckOutcome::Installed:
        case CheckOutcome::Held:
            break;
    }
    return std::nullopt;
}

Result<tray::CheckFound> check(App& app) {
    CheckOutcome outcome = run_check(app, /*manual=*/false, process_install_gate());
    if (outcome.kind == CheckOutcome::Installed) restart_into(app, outcome);
    return found_of(outcome);
}

tray::CheckReport check_asked(App& app) {
    CheckOutcome outcome = run_check(app, /*manual=*/true, process_install_gate());
    if (outcome.kind == CheckOutcome::Installed) restart_into(app, outcome);
    return {found_of(outcome), notice_for(app, outcome)};
}

}  // namespace corvane::update
