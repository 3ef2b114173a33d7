#pragma once
// A shell without a toolkit whose emit costs what the window's page bridge costs: each event is
// turned into its JSON text and queued; a thread standing in for the main thread takes up to 1000
// events (512 KiB) at a time and builds the script text that would be evaluated in the page.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "shell/shell.h"

namespace corvane::bench {

class BatchingShell : public Shell {
public:
    explicit BatchingShell(std::string resource_dir);
    ~BatchingShell() override;

    // Blocks until every event emitted so far has gone out in a batch; answers how many have.
    std::size_t wait_until_delivered();

    void emit(const std::string& event, const nlohmann::json& payload) override;
    std::optional<std::string> resource_dir() override { return resource_dir_; }

    int run(const AppConfig&, ShellHooks, const std::vector<std::string>&) override { return 0; }
    void post(std::function<void()> task) override { task(); }
    bool window_exists() override { return true; }
    std::optional<std::string> window_url() override { return std::nullopt; }
    std::optional<std::string> navigate(const std::string&) override { return std::nullopt; }
    void show() override {}
    void hide() override {}
    void unminimize() override {}
    void focus() override {}
    void set_activation_policy(ActivationPolicy) override {}
    void release_window() override {}
    std::optional<std::string> create_tray(const TrayDefinition&) override { return std::nullopt; }
    void change_menu(const std::string&, const MenuChange&) override {}
    void set_window_menu(const std::vector<MenuItemDefinition>&) override {}
    void check_tray_host(std::chrono::milliseconds, std::function<void(bool)> answer) override { answer(true); }
    void notify(const std::string&, const std::string&) override {}
    void notify_tagged(const std::string&, const std::string&, const std::string&) override {}
    void withdraw_notification(const std::string&) override {}
    std::optional<std::string> executable_path() override { return std::nullopt; }
    void exit(int) override {}
    void restart(const std::string&) override {}
    void restart_shown(const std::string&) override {}

private:
    void deliver_batches();

    std::string resource_dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> events_;
    std::size_t delivered_ = 0;
    std::size_t emitted_ = 0;
    bool stopping_ = false;
    std::thread main_;
};

}  // namespace corvane::bench
