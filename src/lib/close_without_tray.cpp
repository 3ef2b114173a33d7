#include "lib/close_without_tray.h"

#include <cstdint>
#include <optional>

#include "base/i18n.h"
#include "update/notify.h"

namespace corvane {
namespace {

// The pid of the run in progress that changes something (a quick read-only look does not count);
// none when the slot cannot be read either.
std::optional<std::uint32_t> running_script(App& app) {
    auto pid = app.running.changing.with([](std::optional<std::uint32_t>& pid) { return pid; });
    return pid ? pid.value() : std::nullopt;
}

bool holds_slot(App& app, std::uint32_t run) {
    return running_script(app) == run;
}

void after_run(App& app);

// A worker looks at the slot until `run` has left it, then the main thread decides.
void quit_when_run_ends(App& app, std::uint32_t run) {
    app.without_tray.watched_run = run;
    app.pool.spawn([&app, run] {
        while (holds_slot(app, run)) app.clock.sleep_for(RUN_END_LOOK_INTERVAL);
        app.shell.post([&app] { after_run(app); });
    });
}

void after_run(App& app) {
    app.without_tray.watched_run.reset();
    if (!app.without_tray.quit_after_run) return;
    app.shell.check_tray_host(std::chrono::milliseconds(0), [&app](bool shown) {
        bool pending = app.without_tray.quit_after_run.exchange(false);
        if (shown || !pending) return;
        if (auto next = running_script(app)) {
            // Another run took the slot at once: the user was told already, the app waits for it too.
            app.without_tray.quit_after_run = true;
            quit_when_run_ends(app, *next);
            return;
        }
        app.shell.exit(0);
    });
}

}  // namespace

void close_without_tray(App& app) {
    auto run = running_script(app);
    if (!run) {
        app.shell.exit(0);
        return;
    }
    app.shell.hide();
    app.shell.set_activation_policy(ActivationPolicy::Accessory);
    app.without_tray.quit_after_run = true;
    if (app.without_tray.watched_run == run) return;  // closed again during the same run
    update::notify(app, tr(RUN_GOES_ON_TITLE), tr(RUN_GOES_ON_BODY));
    quit_when_run_ends(app, *run);
}

}  // namespace corvane
