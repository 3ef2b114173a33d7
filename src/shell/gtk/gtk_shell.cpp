#include "shell/gtk/gtk_shell.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/app_names.h"
#include "base/origin.h"
#include "shell/gtk/bundle_paths.h"
#include "shell/gtk/external_opener.h"
#include "shell/gtk/notifications.h"

namespace corvane::gtk {

namespace {

constexpr auto TRAY_BUILD_LIMIT = std::chrono::seconds(10);

// How long the window waits for the web module and the GL driver before it says it cannot show
// its pages; a later show waits again.
constexpr std::chrono::milliseconds WEB_LOAD_LIMIT{20000};

// How long the window stays hidden before it lets its web side go. CORVANE_WINDOW_RELEASE_MS
// shortens it for tests and benchmarks; a setup run holds the release as long after it ended.
// While a run goes on, the release is asked again this often.
constexpr std::chrono::milliseconds WINDOW_RELEASE_GRACE = std::chrono::minutes(5);
constexpr std::chrono::milliseconds RELEASE_RECHECK = std::chrono::seconds(30);

std::chrono::milliseconds window_release_grace() {
    const char* text = g_getenv("CORVANE_WINDOW_RELEASE_MS");
    if (!text || !*text) return WINDOW_RELEASE_GRACE;
    char* end = nullptr;
    unsigned long long ms = g_ascii_strtoull(text, &end, 10);
    if (*end != '\0' || ms == 0 || ms > static_cast<unsigned long long>(WINDOW_RELEASE_GRACE.count())) {
        return WINDOW_RELEASE_GRACE;
    }
    return std::chrono::milliseconds(ms);
}

// How long the exit waits for the worker that loads the web module and the GL driver.
constexpr std::chrono::milliseconds WEB_LOADER_PATIENCE{3000};

// GTK's GL support would load the system's GL driver at start: with a software renderer that is
// tens of MiB and a good part of the launch, for nothing, as the web view renders in software.
// The setting is read once here and taken out again, so programs the app starts never see it.
bool init_toolkit() {
    bool ours = !g_getenv("GDK_GL");
    if (ours) g_setenv("GDK_GL", "disable", TRUE);
    bool opened = gtk_init_check(nullptr, nullptr);
    if (ours) g_unsetenv("GDK_GL");
    return opened;
}

// Mesa fills its shader cache from a thread of the lowest scheduling class, and opening a GL
// display waits for that thread. WebKit opens its display on the main thread, which then slept for
// hundreds of milliseconds on a busy machine, the tray menu unanswered. The app and its pages
// compile few shaders: they go without the cache. Set before any other thread reads the
// environment; WebKit's processes inherit it.
void disable_gl_shader_cache() {
    if (!g_getenv("MESA_SHADER_CACHE_DISABLE")) g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
}

}  // namespace

GtkShell::GtkShell() : main_(MainThread::create()) {}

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
    disable_gl_shader_cache();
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
    web_source_ = make_web_source();
    release_grace_ = window_release_grace();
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
    MainWindow::Settings settings{
        config_.main_window,
        [this](WebSideSource::Ready ready) { web_source_->request(std::move(ready)); },
        config_.navigable_origins,
        BUILTIN_ORIGIN,
        [this] {
            return hooks_.window_event && hooks_.window_event(window_state_->label(), WindowEvent::CloseRequested);
        },
        [](const std::string& url) { open_externally(url); },
        [this](bool shown) { window_shown_changed(shown); },
    };
    window_ = std::make_unique<MainWindow>(app_, std::move(settings), window_state_);
}

// WebKit's side, loaded the first time the window wants a page, and made again after a release.
std::unique_ptr<WebSideSource> GtkShell::make_web_source() {
    std::string executable = running_executable().value_or(argv_.empty() ? std::string() : argv_.front());
    return std::make_unique<WebSideSource>(WebSideSource::Settings{
        main_,
        [executable](std::string& error) { return load_web_module(executable, error); },
        [this](const WebModule& module) {
            WebSide::Settings settings{&config_, main_, &workers_, hooks_.command,
                                       [this] { return window_ ? window_->page_origin() : std::string("null"); }};
            return module.make_web_side(settings);
        },
        WEB_LOAD_LIMIT,
    });
}

// A window hidden for the whole grace lets its web view, page and web processes go: they are
// most of the app's memory, and the next show makes them again and routes as usual.
void GtkShell::window_shown_changed(bool shown) {
    if (release_timer_) g_source_remove(release_timer_);
    release_timer_ = 0;
    if (!shown) arm_release(release_grace_);
}

void GtkShell::arm_release(std::chrono::milliseconds after) {
    release_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer self) {
            auto* shell = static_cast<GtkShell*>(self);
            shell->release_timer_ = 0;
            shell->release_web_side();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Not while a setup run goes on, nor within the grace after one ended: the page still has steps
// of its own after an install (launch at login, the studio).
void GtkShell::release_web_side() {
    if (!window_ || window_->visible() || !web_source_->current()) return;
    if (auto last_run = hooks_.last_setup_run ? hooks_.last_setup_run() : std::nullopt) {
        auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *last_run);
        if (since < release_grace_) {
            arm_release(std::clamp(release_grace_ - since, std::chrono::milliseconds(1), RELEASE_RECHECK));
            return;
        }
    }
    window_->release_view();
    web_source_->release();
    malloc_trim(0);  // the heap WebKit's objects held goes back to the system, not only to malloc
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
    web_source_->finish(WEB_LOADER_PATIENCE);
    if (release_timer_) g_source_remove(release_timer_);
    release_timer_ = 0;
    for (auto& [number, waiter] : host_waiters_) g_source_remove(waiter.deadline);
    host_waiters_.clear();
    tray_.reset();
    window_menu_.reset();
    // Kept, detached, until the shell goes: a late event from a worker finds nothing to use.
    retired_web_ = web_source_->current();
    web_source_->release();
    window_.reset();
    g_clear_object(&app_);
    single_instance_.reset();
}

// After an update: the same arguments, the new program.
void GtkShell::relaunch() {
    std::optional<std::string> executable;
    executable.swap(restart_with_);
    if (!executable) return;
    std::vector<char*> args;
    for (auto& arg : argv_) args.push_back(arg.data());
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

bool GtkShell::window_exists(std::string_view label) {
    return window_state_ && window_state_->is(label);
}

std::optional<std::string> GtkShell::window_url(std::string_view label) {
    if (!window_exists(label)) return std::nullopt;
    return window_state_->url();
}

std::optional<std::string> GtkShell::navigate(std::string_view label, const std::string& url) {
    if (!window_exists(label)) return std::string("no window");
    if (!origin_listed(origin_of(url), config_.navigable_origins)) {
        // Not the address itself: a sign-in address carries a one-time code.
        return std::string("the window cannot show that address: not one of the app's pages");
    }
    window_state_->set_url(url);
    with_window(label, [url](MainWindow& window) { window.load(url); });
    return std::nullopt;
}

void GtkShell::show(std::string_view label) {
    with_window(label, [](MainWindow& window) { window.show(); });
}

void GtkShell::hide(std::string_view label) {
    with_window(label, [](MainWindow& window) { window.hide(); });
}

void GtkShell::unminimize(std::string_view label) {
    with_window(label, [](MainWindow& window) { window.unminimize(); });
}

void GtkShell::focus(std::string_view label) {
    with_window(label, [](MainWindow& window) { window.focus(); });
}

void GtkShell::set_activation_policy(ActivationPolicy policy) {
    bool taskbar = policy == ActivationPolicy::Regular;
    main_->post([this, taskbar] {
        if (window_) window_->set_taskbar_entry(taskbar);
    });
}

void GtkShell::with_window(std::string_view label, std::function<void(MainWindow&)> action) {
    if (!window_state_ || label != window_state_->label()) return;
    main_->post([this, action = std::move(action)] {
        if (window_ && window_->alive()) action(*window_);
    });
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) {
    if (!web_source_) return;
    if (auto web = web_source_->current()) web->emit(event, payload);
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

void GtkShell::with_menus(std::function<void(MenuItems&)> change) {
    main_->post([this, change = std::move(change)] {
        if (tray_) change(tray_->items());
        if (window_menu_) change(window_menu_->items());
    });
}

void GtkShell::set_menu_text(const std::string& id, const std::string& text) {
    with_menus([id, text](MenuItems& items) { items.set_text(id, text); });
}

void GtkShell::set_menu_checked(const std::string& id, bool checked) {
    with_menus([id, checked](MenuItems& items) { items.set_checked(id, checked); });
}

void GtkShell::set_menu_enabled(const std::string& id, bool enabled) {
    with_menus([id, enabled](MenuItems& items) { items.set_enabled(id, enabled); });
}

void GtkShell::set_menu_visible(const std::string& id, bool visible) {
    with_menus([id, visible](MenuItems& items) { items.set_visible(id, visible); });
}

void GtkShell::set_window_menu(const std::vector<MenuItemDefinition>& items) {
    main_->post([this, items] {
        if (window_menu_ || !window_ || !window_->alive() || !desktop_uses_header_bars()) return;
        GtkWidget* window = window_->widget();
        // A title bar is set before the window is first realized; a window still hidden may drop
        // its native side for it.
        if (gtk_widget_get_visible(window)) return;
        if (gtk_widget_get_realized(window)) gtk_widget_unrealize(window);
        window_menu_ = std::make_unique<WindowMenu>(GTK_WINDOW(window), items, [this](const std::string& id) {
            if (hooks_.menu_event) hooks_.menu_event(id);
        });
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

void GtkShell::notify(const std::string& title, const std::string& body) {
    show_notification(config_.product_name, title, body);
}

void GtkShell::notify_tagged(const std::string& tag, const std::string& title, const std::string& body) {
    show_tagged_notification(config_.product_name, tag, title, body);
}

void GtkShell::withdraw_notification(const std::string& tag) {
    gtk::withdraw_notification(tag);
}

void GtkShell::open_external(const std::string& url) {
    main_->post([url] { open_externally(url); });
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

std::unique_ptr<Shell> make_platform_shell() {
    return std::make_unique<gtk::GtkShell>();
}

}  // namespace corvane
