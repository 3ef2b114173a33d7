#pragma once
// A desktop whose power and input states a test sets, and a settings store in memory.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "jobs/settings_store.h"
#include "shell/desktop.h"

namespace corvane::testing {

class FakeDesktop : public Desktop, public SettingsStore {
public:
    void watch(DesktopWatch given) override { callbacks = std::move(given); }
    void watch_input(std::optional<std::chrono::milliseconds> threshold) override {
        input_thresholds.push_back(threshold);
    }
    JobSettings load() override { return stored; }
    std::optional<std::string> save(const JobSettings& settings) override {
        ++saves;
        if (save_error) return save_error;
        stored = settings;
        return std::nullopt;
    }

    // What a source reports, as the backend would on the main thread.
    void on_battery(std::optional<bool> state) { callbacks.on_battery(state); }
    void power_saver(std::optional<bool> state) { callbacks.power_saver(state); }
    void user_active(std::optional<bool> state) { callbacks.user_active(state); }
    void metered(std::optional<bool> state) { callbacks.metered(state); }
    void game_running(std::optional<bool> state) { callbacks.game_running(state); }
    void resumed() { callbacks.resumed(); }

    DesktopWatch callbacks;
    JobSettings stored;
    int saves = 0;
    std::optional<std::string> save_error;
    std::vector<std::optional<std::chrono::milliseconds>> input_thresholds;
};

}  // namespace corvane::testing
