#pragma once
// A shell that records what the app asks of it. Posted tasks run at once on the calling thread.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace corvane::testing {

class FakeShell : public Shell {
public:
    int run(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) override;

    void post(std::function<void()> task) override;

    // The one window is recorded as "main" ("show main", "navigate main URL").
    bool window_exists() override;
    std::optional<std::string> window_url() override;
    std::optional<std::string> navigate(const std::string& url) override;
    void show() override { record("show main"); }
    void hide() override { record("hide main"); }
    void unminimize() override { record("unminimize main"); }
    void focus() override { record("focus main"); }
    void set_activation_policy(ActivationPolicy policy) override;
    void release_window() override { record("release_window"); }

    void emit(const std::string& event, const nlohmann::json& payload) override;

    std::optional<std::string> create_tray(const TrayDefinition& definition) override;
    void change_menu(const std::string& id, const MenuChange& change) override;
    void set_window_menu(const std::vector<MenuItemDefinition>& items) override;
    // Answers at once with `tray_host_shown`; records the wait ("check_tray_host 8000").
    void check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) override;

    void notify(const std::string& title, const std::string& body) override;
    // Recorded with the others in notifications(); withdrawals in withdrawn().
    void notify_tagged(const std::string& tag, const std::string& title, const std::string& body) override;
    void withdraw_notification(const std::string& tag) override;

    std::optional<std::string> executable_path() override { return executable; }
    std::optional<std::string> resource_dir() override { return resources; }

    void exit(int code) override { record("exit " + std::to_string(code)); }
    void restart(const std::string& path) override { record("restart " + path); }
    void restart_shown(const std::string& path) override { record("restart_shown " + path); }

    // Everything asked, in order ("navigate main corvane://...", "show main", ...).
    std::vector<std::string> calls();
    // Waits up to `seconds` until a call equal to `call` was recorded.
    bool wait_for_call(const std::string& call, double seconds = 5);

    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    std::vector<Event> events();
    std::vector<std::pair<std::string, std::string>> notifications();
    std::vector<std::string> withdrawn();
    // Waits up to `seconds` until `count` notifications were shown.
    bool wait_for_notifications(std::size_t count, double seconds = 5);
    std::string menu_text(const std::string& id);
    // The last state set of an item; nothing when none was set.
    std::optional<bool> menu_checked(const std::string& id);
    std::optional<bool> menu_enabled(const std::string& id);
    std::optional<bool> menu_visible(const std::string& id);

    // Set up by tests.
    bool has_main_window = true;
    std::optional<std::string> current_url = std::string("corvane://localhost/index.html");
    std::optional<std::string> tray_error;
    std::optional<std::string> executable;
    std::optional<std::string> resources;
    std::optional<TrayDefinition> tray;
    std::optional<std::vector<MenuItemDefinition>> window_menu;
    std::atomic<bool> tray_host_shown = true;
    ShellHooks hooks;

private:
    void record(std::string call);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<std::string> withdrawn_;
    std::vector<std::pair<std::string, std::string>> menu_texts_;
    std::map<std::string, bool> checked_, enabled_, visible_;
};

}  // namespace corvane::testing
