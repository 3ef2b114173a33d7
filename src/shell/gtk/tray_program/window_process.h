#pragma once
// The main window as the app sees it: shown by a process of its own, the bundle's window program
// (Contents/MacOS/corvane-window), which holds the web view, WebKit and its libraries. The app
// starts it when the window is first shown, lets the whole process go when the window has been
// hidden for a while (release), and starts it again at the next show; a crash of it takes
// nothing else down. The page's calls come here with the origin the window saw and go to the
// app's command hook on a worker, which decides who may call what; its answer goes back under
// the call's id as the page's answer text.
//
// Main thread only, except emit, which any thread may call.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "shell/gtk/channel/message_channel.h"
#include "shell/gtk/channel/window_messages.h"
#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/shared/window_state.h"
#include "shell/shell.h"

namespace corvane::gtk {

class WindowProcess {
public:
    struct Settings {
        std::shared_ptr<MainThread> main;
        const AppConfig* config;   // outlives this object
        std::string program;       // the window program
        std::string program_name;  // the app's name for the desktop (its window class)
        WorkerPool* workers;
        // On a worker: answers false to decline the name, which then is "not found".
        std::function<bool(const CommandCall& call, ReplyPtr reply)> command;
        std::function<bool()> close_requested;          // true vetoes the close
        std::function<void(bool shown)> shown_changed;  // the window was shown or hidden
        std::function<void(const std::string& id)> menu_chosen;
        std::function<void(const std::string& error)> start_failed;  // the window cannot show
        // The window program is of another version than this program: it showed nothing, and ends.
        std::function<void()> other_version;
    };

    WindowProcess(Settings settings, std::shared_ptr<WindowState> state);
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // Starts the window process when none runs: a hidden window loads its page too.
    void load(const std::string& url);
    void show();
    void hide();
    void unminimize();
    void focus();
    void set_taskbar_entry(bool shown);
    void expect_activation(const std::string& token);
    // The window's own menu, for desktops that show no tray item; set before the first show.
    void set_menu(const std::vector<MenuItemDefinition>& items);
    // One change of an item, as MenuItems::apply takes it.
    void change_menu_item(const std::string& id, const nlohmann::json& change);
    // Any thread: an event for the page; dropped while no window process runs.
    void emit(const std::string& event, const nlohmann::json& payload);

    bool visible() const { return visible_; }
    bool running() const { return channel_ != nullptr; }
    // The window process ends; the next show starts a new one.
    void release();
    // The app ends: the window process ends with it, and nothing is started again.
    void end();

private:
    bool start();
    void stop_process();
    void watch_end(GSubprocess* process);
    void send(const message::ToWindow& message);
    // The channel of the window process now running: answers go to the process that asked.
    std::weak_ptr<MessageChannel> current_channel() const;
    void received(const nlohmann::json& json);
    void ended();
    void call(message::Call call);
    void asset(const message::AssetRequest& request);
    void close_requested();
    void set_visible(bool shown);
    message::Hello hello() const;
    void remember_geometry(const message::Geometry& geometry);

    Settings settings_;
    std::shared_ptr<WindowState> state_;
    bool visible_ = false;
    bool closed_ = false;  // the user closed it for good
    bool taskbar_ = true;
    std::string token_;  // the activation token for the next show
    std::vector<MenuItemDefinition> menu_;
    bool has_menu_ = false;
    int width_ = 0;  // as the user left the window; 0 until it was hidden once
    int height_ = 0;
    bool maximized_ = false;
    std::optional<WindowPosition> position_;  // where the desktop says where windows are
    GSubprocess* process_ = nullptr;

    mutable std::mutex channel_mutex_;  // emit reads the channel on other threads
    std::shared_ptr<MessageChannel> channel_;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

}  // namespace corvane::gtk
