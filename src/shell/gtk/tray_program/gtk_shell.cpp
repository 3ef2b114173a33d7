#include "shell/gtk/tray_program/gtk_shell.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/app_names.h"
#include "base/i18n.h"
#include "shell/gtk/shared/bundle_paths.h"
#include "shell/gtk/shared/toolkit.h"

namespace corvane::gtk {

namespace {

constexpr auto TRAY_BUILD_LIMIT = std::chrono::seconds(10);

// The window program beside the running one, unless another is chosen (tests).
std::string window_program(const std::optional<std::string>& chosen, const std::vector<std::string>& argv) {
    if (chosen && !chosen->empty()) return *chosen;
    std::string executable = running_executable().value_or(argv.empty() ? std::string() : argv.front());
    gchar* folder = g_path_get_dirname(executable.c_str());
    std::string program = std::string(folder) + "/corvane-window";
    g_free(folder);
    return program;
}

}  // namespace

GtkShell::GtkShell(std::optional<std::string> window_program)
    : main_(MainThread::create()), chosen_window_program_(std::move(window_program)) {}

GtkShell::~GtkShell() {
    main_->close();
}

int GtkShell::run(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) {
    prepare(config, std::move(hooks), argv);
    if (single_instance_->start(argv_) == SingleInstance::Outcome::HandedOver) {
        single_instance_.reset();
        return 0;
    }
    if (!argv_.empty() && !g_get_prgname()) {
        gchar* name = g_path_get_basename(argv_.front().c_str());
        g_set_prgname(name);  // the window's class for the desktop
        g_free(name);
    }
    if (!init_toolkit()) {
        single_instance_.reset();
        if (hooks_.build_failed) hooks_.build_failed("cannot open the display");
        return 1;
    }

    const char* id = g_application_id_is_valid(config_.identifier.c_str()) ? config_.identifier.c_str() : nullptr;
    app_ = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);  // uniqueness is the service's above
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_application_run(G_APPLICATION(app_), 0, nullptr);

    main_->close();
    if (hooks_.run_event) hooks_.run_event(RunEvent::Exit);
    tear_down();
    relaunch();
    return exit_code_;
}

void GtkShell::prepare(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) {
    config_ = config;
    hooks_ = std::move(hooks);
    argv_ = argv;
    exit_code_ = 0;
    activated_ = false;
    exiting_ = false;
    main_->claim();
    window_state_ = std::make_shared<WindowState>(config_.main_window.label);
    single_instance_ = std::make_unique<SingleInstance>(
        config_.identifier,
        [this](const std::vector<std::string>& args, const std::string& cwd, const std::string& token) {
            // The window raised for this launch is raised with its token, before routing shows it.
            if (!token.empty())
                main_->post([this, token] {
                    if (window_) window_->expect_activation(token);
                });
            if (hooks_.second_launch) hooks_.second_launch(args, cwd);
        },
        [this] { exit(0); });
}

void GtkShell::on_activate(GtkApplication* app, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->activated_) return;
    shell->activated_ = true;
    g_application_hold(G_APPLICATION(app));  // closing the window never ends the app
    shell->build_window();
    shell->start();
}

void GtkShell::build_window() {
    // Where this program was started from, while it is still there: an update may replace the
    // bundle under it, and the app restarts from this path into the new one.
    bundle_program_ = running_executable().value_or(argv_.empty() ? std::string() : argv_.front());
    // run() named the program after argv[0] before the toolkit opened.
    WindowProcess::Settings settings{
        main_,
        &config_,
        window_program(chosen_window_program_, argv_),
        g_get_prgname() ? g_get_prgname() : "corvane",
        &workers_,
        hooks_.command,
        [this] { return hooks_.window_event && hooks_.window_event(WindowEvent::CloseRequested); },
        [this](bool shown) {
            if (hooks_.window_shown) hooks_.window_shown(shown);
        },
        [this](const std::string& id) {
            if (hooks_.menu_event) hooks_.menu_event(id);
        },
        // Said where the user looks after a click on Open.
        [this](const std::string& error) { notify(tr("Corvane cannot show its window"), error); },
        [this] {
            if (hooks_.bundle_replaced) hooks_.bundle_replaced(bundle_program_);
        },
    };
    window_ = std::make_unique<WindowProcess>(std::move(settings), window_state_);
}

void GtkShell::start() {
    if (hooks_.startup) {
        if (hooks_.startup(argv_)) {
            end_loop(1, std::nullopt);
            return;
        }
    }
    if (hooks_.run_event) hooks_.run_event(RunEvent::Ready);
}

void GtkShell::tear_down() {
    for (auto& [number, waiter] : host_waiters_) g_source_remove(waiter.deadline);
    host_waiters_.clear();
    tray_.reset();
    notifications_.reset();
    // Kept, ended, until the shell goes: a late event from a worker finds no process to reach.
    if (window_) window_->end();
    g_clear_object(&app_);
    single_instance_.reset();
}

// After an update: the same arguments (or none, to show the window), the new program.
void GtkShell::relaunch() {
    std::optional<std::string> executable;
    executable.swap(restart_with_);
    if (!executable) return;
    std::vector<char*> args;
    if (restart_shown_) {
        args.push_back(argv_.empty() ? executable->data() : argv_.front().data());
    } else {
        for (auto& arg : argv_) args.push_back(arg.data());
    }
    if (args.empty()) args.push_back(executable->data());
    args.push_back(nullptr);
    execv(executable->c_str(), args.data());
    std::fprintf(stderr, "cannot start %s again: %s\n", executable->c_str(),
                 std::system_category().message(errno).c_str());
    exit_code_ = 1;
}

void GtkShell::post(std::function<void()> task) {
    main_->post(std::move(task));
}

bool GtkShell::on_main_thread() const {
    return main_->is_current();
}

bool GtkShell::window_exists() {
    return window_state_ && window_state_->alive();
}

std::optional<std::string> GtkShell::window_url() {
    if (!window_exists()) return std::nullopt;
    return window_state_->url();
}

std::optional<std::string> GtkShell::navigate(const std::string& url) {
    if (!window_exists()) return std::string("no window");
    window_state_->set_url(url);
    with_window([url](WindowProcess& window) { window.load(url); });
    return std::nullopt;
}

void GtkShell::show() {
    with_window([](WindowProcess& window) { window.show(); });
}

void GtkShell::hide() {
    with_window([](WindowProcess& window) { window.hide(); });
}

void GtkShell::unminimize() {
    with_window([](WindowProcess& window) { window.unminimize(); });
}

void GtkShell::focus() {
    with_window([](WindowProcess& window) { window.focus(); });
}

void GtkShell::set_activation_policy(ActivationPolicy policy) {
    bool taskbar = policy == ActivationPolicy::Regular;
    main_->post([this, taskbar] {
        if (window_) window_->set_taskbar_entry(taskbar);
    });
}

void GtkShell::release_window() {
    main_->post([this] {
        if (!window_ || window_->visible() || !window_->running()) return;
        window_->release();
        malloc_trim(0);  // what the page's traffic took goes back to the system, not only to malloc
    });
}

void GtkShell::with_window(std::function<void(WindowProcess&)> action) {
    if (!window_exists()) return;
    main_->post([this, action = std::move(action)] {
        if (window_) action(*window_);
    });
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) {
    if (window_) window_->emit(event, payload);
}

std::optional<std::string> GtkShell::create_tray(const TrayDefinition& definition) {
    auto built = main_->call<std::optional<std::string>>(
        [this, definition]() -> std::optional<std::string> {
            if (tray_) return std::string("the tray item exists already");
            auto tray = std::make_unique<TrayItem>(
                [this](const std::string& id) {
                    if (hooks_.menu_event) hooks_.menu_event(id);
                },
                [this](TrayItem::Host host) { tray_host_changed(host); });
            if (auto error = tray->build(definition, definition.tooltip)) return error;
            tray_ = std::move(tray);
            return std::nullopt;
        },
        TRAY_BUILD_LIMIT);
    if (!built) return std::string("the main thread did not build the tray item in time");
    return *built;
}

// The tray's menu changes here, the window's in the window process (and in what the next one
// starts with).
void GtkShell::change_menus(const std::string& id, nlohmann::json change) {
    main_->post([this, id, change = std::move(change)] {
        if (tray_) tray_->items().apply(id, change);
        if (window_) window_->change_menu_item(id, change);
    });
}

void GtkShell::change_menu(const std::string& id, const MenuChange& change) {
    nlohmann::json fields = nlohmann::json::object();
    if (change.text) fields["text"] = *change.text;
    if (change.checked) fields["checked"] = *change.checked;
    if (change.enabled) fields["enabled"] = *change.enabled;
    if (change.visible) fields["visible"] = *change.visible;
    change_menus(id, std::move(fields));
}

void GtkShell::set_window_menu(const std::vector<MenuItemDefinition>& items) {
    main_->post([this, items] {
        if (window_) window_->set_menu(items);
    });
}

void GtkShell::check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) {
    main_->post([this, wait, answer = std::move(answer)]() mutable {
        if (tray_ && tray_->host() == TrayItem::Host::Present) {
            answer(true);
            return;
        }
        struct Deadline {
            GtkShell* shell;
            guint number;
        };
        guint number = ++next_waiter_;
        host_waiters_[number].answer = std::move(answer);
        host_waiters_[number].deadline = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
            [](gpointer data) {
                auto* deadline = static_cast<Deadline*>(data);
                auto& waiters = deadline->shell->host_waiters_;
                auto found = waiters.find(deadline->number);
                if (found != waiters.end()) {
                    auto late = std::move(found->second.answer);
                    waiters.erase(found);
                    late(false);
                }
                return G_SOURCE_REMOVE;
            },
            new Deadline{this, number}, [](gpointer data) { delete static_cast<Deadline*>(data); });
    });
}

// A host came: every answer still waiting learns it at once, then the app.
void GtkShell::tray_host_changed(TrayItem::Host host) {
    if (host == TrayItem::Host::Unknown) return;
    bool shown = host == TrayItem::Host::Present;
    if (shown) answer_host_waiters();
    if (hooks_.tray_host_changed) hooks_.tray_host_changed(shown);
}

void GtkShell::answer_host_waiters() {
    auto waiters = std::move(host_waiters_);
    host_waiters_.clear();
    for (auto& [number, waiter] : waiters) {
        g_source_remove(waiter.deadline);
        waiter.answer(true);
    }
}

// Notices go to the main thread in the order they were asked for, and on from there without
// waiting for the service.
void GtkShell::notify(const std::string& title, const std::string& body) {
    main_->post([this, title, body] {
        if (auto* service = notifications()) service->show(title, body);
    });
}

void GtkShell::notify_tagged(const std::string& tag, const std::string& title, const std::string& body) {
    main_->post([this, tag, title, body] {
        if (auto* service = notifications()) service->show_tagged(tag, title, body);
    });
}

void GtkShell::withdraw_notification(const std::string& tag) {
    main_->post([this, tag] {
        if (auto* service = notifications()) service->withdraw(tag);
    });
}

// Made at the first notice. The app's own session bus connection, made already by the
// application, so this does not wait. The launcher and the icon are named after the app.
Notifications* GtkShell::notifications() {
    if (notifications_ || exiting_) return notifications_.get();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    notifications_ = std::make_unique<Notifications>(
        bus, Notifications::Identity{config_.product_name, config_.identifier, config_.identifier});
    g_object_unref(bus);
    return notifications_.get();
}

std::optional<std::string> GtkShell::executable_path() {
    return running_executable();
}

std::optional<std::string> GtkShell::resource_dir() {
    auto executable = running_executable();
    if (!executable) return std::nullopt;
    return bundle_resources(*executable);
}

void GtkShell::exit(int code) {
    main_->post([this, code] { end_loop(code, std::nullopt); });
}

void GtkShell::restart(const std::string& executable) {
    main_->post([this, executable] { end_loop(0, executable); });
}

void GtkShell::restart_shown(const std::string& executable) {
    main_->post([this, executable] {
        if (!exiting_) restart_shown_ = true;
        end_loop(0, executable);
    });
}

// The first request to end the loop decides the exit code and whether the app starts again.
void GtkShell::end_loop(int code, std::optional<std::string> restart_with) {
    if (exiting_ || !app_) return;
    exiting_ = true;
    exit_code_ = code;
    restart_with_ = std::move(restart_with);
    if (hooks_.run_event) hooks_.run_event(RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(app_));
}

}  // namespace corvane::gtk

namespace corvane {

std::unique_ptr<Shell> make_platform_shell(const Env& env) {
    return std::make_unique<gtk::GtkShell>(env.window_program);
}

}  // namespace corvane
