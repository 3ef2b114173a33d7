/*
 * Creates one watch per source and passes its answers on to the callbacks kept in watch_; a
 * callback that is not set is skipped.
 */
#include "shell/gtk/tray_program/gtk_desktop.h"

namespace corvane::gtk {

void GtkDesktop::watch(DesktopWatch watch) {
    // Stored before the sources are made, since their callbacks read it.
    watch_ = std::move(watch);
    battery_ = std::make_unique<BusPropertyWatch>(ON_BATTERY, [this](std::optional<bool> state) {
        if (watch_.on_battery) watch_.on_battery(state);
    });
    power_saver_ = std::make_unique<PowerSaverWatch>([this](std::optional<bool> state) {
        if (watch_.power_saver) watch_.power_saver(state);
    });
    metered_ = std::make_unique<MeteredWatch>([this](std::optional<bool> state) {
        if (watch_.metered) watch_.metered(state);
    });
    game_ = std::make_unique<BusPropertyWatch>(GAME_RUNNING, [this](std::optional<bool> state) {
        if (watch_.game_running) watch_.game_running(state);
    });
    wake_ = std::make_unique<WakeWatch>([this] {
        if (watch_.resumed) watch_.resumed();
    });
}

// The input watch is made at the first threshold; until then an empty one does nothing. Once the
// watch exists, an empty threshold is passed on to it too.
void GtkDesktop::watch_input(std::optional<std::chrono::milliseconds> threshold) {
    if (!input_) {
        if (!threshold) return;
        input_ = std::make_unique<InputWatch>([this](std::optional<bool> active) {
            if (watch_.user_active) watch_.user_active(active);
        });
    }
    input_->set_threshold(threshold);
}

}  // namespace corvane::gtk

namespace corvane {

std::unique_ptr<Desktop> make_platform_desktop() {
    return std::make_unique<gtk::GtkDesktop>();
}

}  // namespace corvane
