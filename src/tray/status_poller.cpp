#include "tray/status_poller.h"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/builtin_pages.h"
#include "base/i18n.h"
#include "base/origin.h"
#include "tray/engine_client.h"
#include "tray/jobs_menu.h"
#include "tray/pauses_menu.h"
#include "tray/processor_menu.h"
#include "tray/routing.h"

namespace corvane::tray {
namespace {

constexpr std::chrono::seconds HEALTH_LIMIT{3};
constexpr std::chrono::seconds POLL_PAUSE{3};

std::string tool_name(const nlohmann::json& current) {
    if (!current.is_object() || !current.contains("tool") || !current["tool"].is_string()) return tr("working");
    std::string tool = current["tool"].get<std::string>();
    for (char& c : tool)
        if (c == '_') c = ' ';
    return tool;
}

// Progress as a whole percentage; an exact half goes to the even neighbour.
std::string percent(const nlohmann::json& current) {
    double progress = 0;
    if (current.is_object() && current.contains("progress") && current["progress"].is_number())
        progress = current["progress"].get<double>();
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::nearbyint(progress * 100));
    return text;
}

// Another user's program holds the engine's port: a studio page in the window would go on
// sending its own requests there (fetches, images, with the studio's cookie), so the window
// leaves the studio's origin for the built-in page at once.
void leave_studio(App& app) {
    auto url = app.shell.window_url(MAIN_WINDOW);
    if (url && origin_of(*url) == app.engine_base) open_setup_now(app);
}

}  // namespace

std::string status_text(const std::optional<nlohmann::json>& health, PauseReason reason,
                        std::optional<std::chrono::seconds> snooze_left, bool port_taken, const std::string& until) {
    std::string text;
    if (port_taken) {
        text = format_text(tr("Corvane: %s"), {tr(PORT_TAKEN)});
    } else if (!health) {
        text = tr("Corvane: engine not running");
    } else if (health->is_object() && health->contains("current") && !(*health)["current"].is_null()) {
        const auto& current = (*health)["current"];
        text = format_text(tr("Corvane: %s \u00b7 %s%%"), {tool_name(current), percent(current)});
    } else {
        text = tr("Corvane: ready");
    }
    return text + pause_note(reason, snooze_left, until);
}

std::string held_downloads_note(const HeldDownloads& held) {
    if (!held.any()) return "";
    return " \u00b7 " + std::string(tr("Update waits for a connection that is not metered"));
}

void poll_status(App& app) {
    auto health = ask_engine(app.env, app.engine_base, "/api/health", HEALTH_LIMIT);
    app.shell.post([&app, health = std::move(health)] {
        if (health.port_taken) leave_studio(app);
        auto& gate = jobs(app);
        gate.refresh();
        auto& limit = processor(app);
        limit.refresh();
        auto until = until_text(gate.hours_resume(), app.clock.now());
        app.shell.set_menu_text(
            "status", status_text(health.body, gate.reason(), gate.snooze_left(), health.port_taken, until) +
                          cooling_note(limit.cooling_down() && gate.reason() == PauseReason::None, limit.limit()) +
                          held_downloads_note(app.held_downloads));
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
