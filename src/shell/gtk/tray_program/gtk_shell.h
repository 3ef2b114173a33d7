#pragma once
// The Linux shell: GtkApplication, the tray item, notifications and the single-instance service.
// The main window, its web view and its page bridge live in the window process.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/shared/window_state.h"
#include "shell/gtk/tray_program/notifications.h"
#include "shell/gtk/tray_program/single_instance.h"
#include "shell/gtk/tray_program/tray_item.h"
#include "shell/gtk/tray_program/window_process.h"
#include "shell/shell.h"

namespace corvane::gtk {

class GtkShell final : public Shell {
public:
    explicit GtkShell(std::optional<std::string> window_program = std::nullopt);
    ~GtkShell() override;

    int run(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) override;

    void post(std::function<void()> task) override;
    // Whether the calling thread runs the event loop (tests check where hooks run).
    bool on_main_thread() const;

    bool window_exists() override;
    std::optional<std::string> window_url() override;
    std::optional<std::string> navigate(const std::string& url) override;
    void show() override;
    void hide() override;
    void unminimize() override;
    void focus() override;
    void set_activation_policy(ActivationPolicy policy) override;
    void release_window() override;

    void emit(const std::string& event, const nlohmann::json& payload) override;

    std::optional<std::string> create_tray(const TrayDefinition& definition) override;
    void change_menu(const std::string& id, const MenuChange& change) override;
    void set_window_menu(const std::vector<MenuItemDefinition>& items) override;
    void check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) override;

    void notify(const std::string& title, const std::string& body) override;
    void notify_tagged(const std::string& tag, const std::string& title, const std::string& body) override;
    void withdraw_notification(const std::string& tag) override;

    std::optional<std::string> executable_path() override;
    std::optional<std::string> resource_dir() override;

    void exit(int code) override;
    void restart(const std::string& executable) override;
    void restart_shown(const std::string& executable) override;

private:
    void prepare(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv);
    static void on_activate(GtkApplication* app, gpointer self);
    void build_window();
    void start();
    void tear_down();
    void end_loop(int code, std::optional<std::string> restart_with);
    void relaunch();
    void tray_host_changed(TrayItem::Host host);
    void answer_host_waiters();
    // Posts `change` (see MenuItems::apply) for every menu the app has: the tray's and the window's.
    void change_menus(const std::string& id, nlohmann::json change);
    // The notification service's client, made at the first notice; nothing once the loop ends.
    Notifications* notifications();
    // Posts `action` on the main window, when there is one.
    void with_window(std::function<void(WindowProcess&)> action);

    std::shared_ptr<MainThread> main_;
    std::optional<std::string> chosen_window_program_;
    AppConfig config_;
    ShellHooks hooks_;
    std::vector<std::string> argv_;

    // Main thread only.
    GtkApplication* app_ = nullptr;
    std::unique_ptr<WindowProcess> window_;
    std::unique_ptr<TrayItem> tray_;
    std::unique_ptr<Notifications> notifications_;
    // Answers of check_tray_host waiting for a host, by number; each ends at its deadline.
    struct HostWaiter {
        std::function<void(bool)> answer;
        guint deadline = 0;  // the source that answers false
    };
    std::map<guint, HostWaiter> host_waiters_;
    guint next_waiter_ = 0;
    bool activated_ = false;
    bool exiting_ = false;
    int exit_code_ = 0;
    std::optional<std::string> restart_with_;
    bool restart_shown_ = false;  // the restart drops the arguments, so the window shows
    std::string bundle_program_;  // this program's path as it was started

    std::shared_ptr<WindowState> window_state_;
    std::unique_ptr<SingleInstance> single_instance_;
    // Last, so its threads end before the hooks and the bridge they use go away.
    // Commands answer quickly or hand long work on; a page that floods calls only makes a queue.
    WorkerPool workers_{16};
};

}  // namespace corvane::gtk
