#include "shell/gtk/window_program/window_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/i18n.h"
#include "shell/gtk/channel/message_channel.h"
#include "shell/gtk/channel/window_messages.h"
#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/bundle_paths.h"
#include "shell/gtk/shared/external_opener.h"
#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/shared/program_version.h"
#include "shell/gtk/shared/toolkit.h"
#include "shell/gtk/shared/window_state.h"
#include "shell/gtk/window_program/app_icon.h"
#include "shell/gtk/window_program/desktop_style.h"
#include "shell/gtk/window_program/main_window.h"
#include "shell/gtk/window_program/sandbox_trial.h"
#include "shell/gtk/window_program/web/gl_driver.h"
#include "shell/gtk/window_program/web_side.h"
#include "shell/gtk/window_program/web_side_source.h"
#include "shell/gtk/window_program/window_menu.h"

// Last: Xlib's macros (None, Status…) would clash with the names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace corvane::gtk {

namespace {

// How long the window waits for the GL driver before it says it cannot show
// its pages; a later show waits again.
constexpr std::chrono::milliseconds WEB_LOAD_LIMIT{20000};
// How long the worker waits for the trial run of the web sandbox (a few milliseconds where it works).
constexpr std::chrono::milliseconds SANDBOX_TRIAL_LIMIT{2000};
// How long the end waits for the worker that loads the GL driver.
constexpr std::chrono::milliseconds WEB_LOADER_PATIENCE{3000};
// A window process that has not finished this long after its channel ended is ended by the system.
constexpr unsigned END_ALARM_S = 5;
// How far into the window a remembered place must still be on a monitor to be used again.
constexpr int TITLE_GRIP_PX = 40;

struct HostArguments {
    int channel_fd = -1;
    std::string application_id;
    std::string program_name;
};

std::optional<HostArguments> parse_arguments(int argc, char** argv) {
    HostArguments parsed;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--channel-fd=")) {
            char* end = nullptr;
            long fd = std::strtol(argv[i] + 13, &end, 10);
            if (*end == '\0' && fd > 2 && fd < 1024) parsed.channel_fd = static_cast<int>(fd);
        } else if (arg.starts_with("--application-id=")) {
            parsed.application_id = std::string(arg.substr(17));
        } else if (arg.starts_with("--program-name=")) {
            parsed.program_name = std::string(arg.substr(15));
        }
    }
    if (parsed.channel_fd < 0) return std::nullopt;
    return parsed;
}

class WindowHost {
public:
    WindowHost(GtkApplication* app, int channel_fd) : app_(app), main_(MainThread::create()) {
        main_->claim();
        channel_ = MessageChannel::open(
            UniqueFd(channel_fd), main_, [this](const nlohmann::json& message) { received(message); },
            [this] { g_application_quit(G_APPLICATION(app_)); });
        channel_->set_line_filter([this](std::string_view line) {
            auto item = event_item_of(line);
            if (item) emit(std::move(*item));
            return item.has_value();
        });
    }

    ~WindowHost() {
        // The GL driver must not be left inside a worker's call, nor the process hang on it.
        alarm(END_ALARM_S);
        if (web_source_) web_source_->finish(WEB_LOADER_PATIENCE);
        window_menu_.reset();
        // The web side stops talking to the page, and goes only after the window and its view.
        auto web = web_source_ ? web_source_->current() : nullptr;
        if (web_source_) web_source_->release();
        window_.reset();
        web.reset();
        channel_->close();
        main_->close();
    }

    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

private:
    void send(const message::ToApp& message) { channel_->send_line(message::encode(message)); }

    void received(const nlohmann::json& json) {
        auto decoded = message::decode_to_window(json);
        if (!decoded) return;
        std::visit(message::Overloads{
                       [this](const message::Hello& hello) { this->hello(hello); },
                       [this](const message::Answer& answer) { this->answer(answer); },
                       [this](const message::AssetReply& reply) { asset(reply); },
                       [this](const message::Event& event) { emit(event.item); },
                       [this](const message::Close&) { g_application_quit(G_APPLICATION(app_)); },
                       [this](const auto& order) {
                           if (window_ && window_->alive()) obey(order);
                       },
                   },
                   *decoded);
    }

    // What the app asks of a window that is there.
    void obey(const message::Load& load) {
        if (!load.url.empty()) window_->load(load.url);
    }
    void obey(const message::Show& show) {
        if (!show.token.empty()) window_->expect_activation(show.token);
        window_->show();
    }
    void obey(const message::Hide&) {
        remember_place();
        window_->hide();
    }
    void obey(const message::Unminimize&) { window_->unminimize(); }
    void obey(const message::Focus&) { window_->focus(); }
    void obey(const message::Taskbar& taskbar) { window_->set_taskbar_entry(taskbar.shown); }
    void obey(const message::MenuChange& change) {
        if (window_menu_) window_menu_->items().apply(change.id, change.fields());
    }

    void emit(std::string item) {
        auto web = web_source_ ? web_source_->current() : nullptr;
        if (web) web->emit_item(std::move(item));
    }

    // The app's first message says what the window is: it is built, hidden, and waits.
    void hello(const message::Hello& hello) {
        if (window_ || refused_) return;
        // An app of another version: the bundle was replaced under it, and this program is not its own.
        if (hello.version != program_version()) {
            refused_ = true;
            send(message::OtherVersion{program_version()});
            main_->post([app = app_] { g_application_quit(G_APPLICATION(app)); });  // after the answer is sent
            return;
        }
        hello_ = hello;
        state_ = std::make_shared<WindowState>(hello.definition.label);
        state_->on_url_changed([this](const std::optional<std::string>& url) { send(message::Url{url.value_or("")}); });
        web_source_ = make_web_source();
        build_window();
        window_->set_taskbar_entry(hello.taskbar);
        if (hello.position) restore_position(*hello.position);
        if (hello.maximized) gtk_window_maximize(GTK_WINDOW(window_->widget()));
        if (hello.menu) build_menu(*hello.menu);
    }

    void build_window() {
        MainWindow::Settings settings{
            hello_.definition,
            [this](WebSideSource::Ready ready) { web_source_->request(std::move(ready)); },
            hello_.navigable_origins,
            hello_.clipboard_origin,
            [this] {
                send(message::CloseRequested{});
                return true;  // the app decides, and answers with hide or close
            },
            [](const std::string& url) { open_externally(url); },
            [this](bool shown) { shown_changed(shown); },
        };
        window_ = std::make_unique<MainWindow>(app_, std::move(settings), state_);
    }

    // Where the window is, while it still shows: a hidden window's place is not known. Only an
    // X11 desktop tells a window where it is.
    void remember_place() {
#ifdef GDK_WINDOWING_X11
        GtkWindow* window = GTK_WINDOW(window_->widget());
        if (!gtk_widget_get_mapped(GTK_WIDGET(window)) ||
            !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))))
            return;
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        place_ = {x, y};
#endif
    }

    // A hidden window says its size and place, so that the next window process, after a
    // release, opens the window as the user left it.
    void shown_changed(bool shown) {
        message::Shown message{shown, std::nullopt};
        if (!shown && window_ && window_->alive()) {
            GtkWindow* window = GTK_WINDOW(window_->widget());
            message::Geometry geometry;
            gtk_window_get_size(window, &geometry.width, &geometry.height);
            geometry.maximized = gtk_window_is_maximized(window) == TRUE;
            geometry.position = place_;
            message.geometry = geometry;
        }
        send(message);
    }

    // Puts the window where the user left it, unless that place is no longer on any screen
    // (a monitor was unplugged): then the desktop places it.
    void restore_position(WindowPosition place) {
        auto [x, y] = place;
        GtkWindow* window = GTK_WINDOW(window_->widget());
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        // The title bar's first part must be on a monitor, so the user can reach and move it.
        GdkPoint grip{x + TITLE_GRIP_PX, y + TITLE_GRIP_PX};
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            if (grip.x >= area.x && grip.x < area.x + area.width && grip.y >= area.y && grip.y < area.y + area.height) {
                return gtk_window_move(window, x, y);
            }
        }
    }

    // A title bar is set before the window is first realized.
    void build_menu(const std::vector<MenuItemDefinition>& items) {
        if (items.empty() || !desktop_uses_header_bars()) return;
        window_menu_ = std::make_unique<WindowMenu>(GTK_WINDOW(window_->widget()), items,
                                                    [this](const std::string& id) { send(message::MenuChosen{id}); });
    }

    std::unique_ptr<WebSideSource> make_web_source() {
        return std::make_unique<WebSideSource>(WebSideSource::Settings{
            main_,
            [sandbox = sandbox_] {
                // WebKit's sandbox is on unless turned off; its trial runs beside the driver's loading.
                if (g_strcmp0(g_getenv("CORVANE_WEB_SANDBOX"), "0") == 0) {
                    warm_gl_driver();
                    sandbox->settle({false, "turned off with CORVANE_WEB_SANDBOX=0"});
                    return;
                }
                const char* path = g_getenv("PATH");
                auto trial = SandboxTrial::start(path ? path : "", g_get_user_runtime_dir());
                warm_gl_driver();
                sandbox->settle(trial.finish(SANDBOX_TRIAL_LIMIT));
            },
            [this] {
                WebSide::Settings settings{
                    hello_.identifier,
                    hello_.definition.label,
                    hello_.content_security_policy,
                    main_,
                    [this](std::uint64_t id, CommandCall call) {
                        send(message::Call{id, std::move(call.origin), std::move(call.name), std::move(call.args)});
                    },
                    [this] { return window_ ? window_->page_origin() : std::string("null"); },
                    [this](const std::string& path, std::function<void(std::optional<BuiltinAsset>)> done) {
                        fetch_asset(path, std::move(done));
                    },
                    sandbox_->usable(),
                };
                return make_web_side(settings);
            },
            WEB_LOAD_LIMIT,
        });
    }

    // The app's answer goes to the page as the app wrote it.
    void answer(const message::Answer& answer) {
        auto web = web_source_ ? web_source_->current() : nullptr;
        if (web) web->answer(answer.id, answer.answer);
    }

    // Main thread, from the page's scheme handler.
    void fetch_asset(const std::string& path, std::function<void(std::optional<BuiltinAsset>)> done) {
        std::uint64_t id = next_asset_++;
        assets_[id] = std::move(done);
        send(message::AssetRequest{id, path});
    }

    void asset(const message::AssetReply& reply) {
        auto found = assets_.find(reply.id);
        if (found == assets_.end()) return;
        auto done = std::move(found->second);
        assets_.erase(found);
        done(reply.asset);
    }

    GtkApplication* app_;
    std::shared_ptr<MainThread> main_;
    std::shared_ptr<MessageChannel> channel_;
    message::Hello hello_;  // what the window is
    std::shared_ptr<WindowState> state_;
    std::shared_ptr<WebSandbox> sandbox_ = std::make_shared<WebSandbox>();
    std::unique_ptr<WebSideSource> web_source_;
    std::unique_ptr<MainWindow> window_;
    std::optional<WindowPosition> place_;  // where the window was when last hidden
    bool refused_ = false;                 // the app is of another version
    std::unique_ptr<WindowMenu> window_menu_;
    std::map<std::uint64_t, std::function<void(std::optional<BuiltinAsset>)>> assets_;  // main thread
    std::uint64_t next_asset_ = 1;
};

struct Run {
    HostArguments arguments;
    std::unique_ptr<DesktopStyle> style;
    std::unique_ptr<WindowHost> host;
};

}  // namespace

int run_window_host(int argc, char** argv) {
    auto arguments = parse_arguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "%s: this program shows the app's window; the app starts it\n", argc ? argv[0] : "");
        return 2;
    }
    if (!arguments->program_name.empty()) g_set_prgname(arguments->program_name.c_str());
    disable_gl_shader_cache();
    auto executable = running_executable();
    auto resources = executable ? bundle_resources(*executable) : std::nullopt;
    // The app has said already when the user's language has no catalog.
    if (resources) setup_translations(*resources + "/locale", false);
    if (!init_toolkit()) {
        std::fprintf(stderr, "the window cannot open the display\n");
        return 1;
    }
    const char* id =
        g_application_id_is_valid(arguments->application_id.c_str()) ? arguments->application_id.c_str() : nullptr;
    // The launcher and the icon are named after the application id, as the window is on Wayland.
    if (!set_default_window_icon(id ? id : "", resources))
        std::fprintf(stderr, "corvane-window: the app's icon is neither installed nor in the bundle\n");
    GtkApplication* app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    // Before the window is made, so that it and its page show in the desktop's style from the start.
    Run run{*arguments, DesktopStyle::follow(), nullptr};
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                         auto* run = static_cast<Run*>(data);
                         if (run->host) return;
                         g_application_hold(G_APPLICATION(app));  // a hidden window is not an end
                         run->host = std::make_unique<WindowHost>(app, run->arguments.channel_fd);
                     }),
                     &run);
    int code = g_application_run(G_APPLICATION(app), 0, nullptr);
    run.host.reset();
    run.style.reset();
    g_object_unref(app);
    return code;
}

}  // namespace corvane::gtk
