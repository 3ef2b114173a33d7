#include "tray/status_poller.h"

#include <system_error>
#include <thread>

#include "app/builtin_pages.h"
#include "base/origin.h"
#include "tray/engine_client.h"
#include "tray/job_gates.h"
#include "tray/routing.h"
#include "tray/status_line.h"

namespace corvane::tray {
namespace {

constexpr std::chrono::seconds HEALTH_LIMIT{3};
constexpr std::chrono::seconds POLL_PAUSE{3};

// Another user's program holds the engine's port: a studio page in the window would go on
// sending its own requests there (fetches, images, with the studio's cookie), so the window
// leaves the studio's origin for the built-in page at once.
void leave_studio(App& app) {
    auto url = app.shell.window_url();
    if (url && origin_of(*url) == app.engine_base) open_setup_now(app);
}

}  // namespace

void poll_status(App& app) {
    auto health = ask_engine(app.env, app.engine_base, "/api/health", HEALTH_LIMIT);
    app.shell.post([&app, health = std::move(health)] {
        if (health.port_taken) leave_studio(app);
        auto& gate = jobs(app);
        gate.refresh();
        auto& limit = processor(app);
        limit.refresh();
        auto line = status_line(health.body, health.port_taken, gate, limit, app.held_downloads, app.clock.now());
        app.shell.change_menu("status", {.text = line});
    });
}

bool start_status_poller(App& app) {
    try {
        std::thread([&app] {
            for (;;) {
                poll_status(app);
                app.clock.sleep_for(POLL_PAUSE);
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace corvane::tray
