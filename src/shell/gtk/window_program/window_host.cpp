#include "shell/gtk/window_program/window_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/i18n.h"
#include "base/worker_pool.h"
#include "shell/gtk/channel/message_channel.h"
#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/bundle_paths.h"
#include "shell/gtk/shared/external_opener.h"
#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/shared/program_version.h"
#include "shell/gtk/shared/toolkit.h"
#include "shell/gtk/shared/window_state.h"
#include "shell/gtk/window_program/main_window.h"
#include "shell/gtk/window_program/web_module_loader.h"
#include "shell/gtk/window_program/web_side.h"
#include "shell/gtk/window_program/web_side_source.h"
#include "shell/gtk/window_program/window_menu.h"

// Last: Xlib's macros (None, Status…) would clash with the names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace corvane::gtk {

namespace {

// How long the window waits for the web module and the GL driver before it says it cannot show
// its pages; a later show waits again.
constexpr std::chrono::milliseconds WEB_LOAD_LIMIT{20000};
// How long the end waits for the worker that loads the web module and the GL driver.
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
    void received(const nlohmann::json& message) {
        std::string op = text_field(message, "op");
        if (op == "hello") return hello(message);
        if (op == "answer") return answer(message);
        if (op == "asset") return asset(message);
        if (op == "event") {
            auto payload = message.find("payload");
            return emit(
                event_item(text_field(message, "event"), payload != message.end() ? *payload : nlohmann::json()));
        }
        if (op == "close") return g_application_quit(G_APPLICATION(app_));
        if (!window_ || !window_->alive()) return;
        if (op == "load") {
            std::string url = text_field(message, "url");
            if (!url.empty()) window_->load(url);
        } else if (op == "show") {
            std::string token = text_field(message, "token");
            if (!token.empty()) window_->expect_activation(token);
            window_->show();
        } else if (op == "hide") {
            remember_place();
            window_->hide();
        } else if (op == "unminimize") {
            window_->unminimize();
        } else if (op == "focus") {
            window_->focus();
        } else if (op == "taskbar") {
            window_->set_taskbar_entry(message.value("shown", true));
        } else if (op == "menu_change" && window_menu_) {
            window_menu_->items().apply(text_field(message, "id"), message);
        }
    }

    void emit(std::string item) {
        auto web = web_source_ ? web_source_->current() : nullptr;
        if (web) web->emit_item(std::move(item));
    }

    // The app's first message says what the window is: it is built, hidden, and waits.
    void hello(const nlohmann::json& message) {
        if (window_ || refused_) return;
        // An app of another version: the bundle was replaced under it, and this program is not its own.
        if (text_field(message, "version") != program_version()) {
            refused_ = true;
            channel_->send({{"op", "other_version"}, {"version", program_version()}});
            main_->post([app = app_] { g_application_quit(G_APPLICATION(app)); });  // after the answer is sent
            return;
        }
        auto definition = window_definition_from(message.value("definition", nlohmann::json()));
        if (!definition) return g_application_quit(G_APPLICATION(app_));
        config_.identifier = text_field(message, "identifier");
        config_.main_window = *definition;
        config_.content_security_policy = text_field(message, "content_security_policy");
        // The app decides who may call what; the bridge hands every call on.
        config_.access = [](std::string_view, std::string_view, std::string_view) { return true; };
        for (const auto& origin : message.value("navigable_origins", nlohmann::json::array())) {
            if (origin.is_string()) config_.navigable_origins.push_back(origin.get<std::string>());
        }
        state_ = std::make_shared<WindowState>(definition->label);
        state_->on_url_changed([this](const std::optional<std::string>& url) {
            channel_->send({{"op", "url"}, {"url", url.value_or("")}});
        });
        web_source_ = make_web_source();
        build_window(text_field(message, "clipboard_origin"));
        window_->set_taskbar_entry(message.value("taskbar", true));
        if (auto position = message.find("position"); position != message.end()) restore_position(*position);
        if (message.value("maximized", false)) gtk_window_maximize(GTK_WINDOW(window_->widget()));
        if (auto menu = message.find("menu"); menu != message.end()) build_menu(menu_from(*menu));
    }

    void build_window(const std::string& clipboard_origin) {
        MainWindow::Settings settings{
            config_.main_window,
            [this](WebSideSource::Ready ready) { web_source_->request(std::move(ready)); },
            config_.navigable_origins,
            clipboard_origin,
            [this] {
                channel_->send({{"op", "close_requested"}});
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
        nlohmann::json message{{"op", "shown"}, {"shown", shown}};
        if (!shown && window_ && window_->alive()) {
            GtkWindow* window = GTK_WINDOW(window_->widget());
            int width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            message["width"] = width;
            message["height"] = height;
            message["maximized"] = gtk_window_is_maximized(window) == TRUE;
            if (place_) message["position"] = position_json(*place_);
        }
        channel_->send(message);
    }

    // Puts the window where the user left it, unless that place is no longer on any screen
    // (a monitor was unplugged): then the desktop places it.
    void restore_position(const nlohmann::json& position) {
        auto place = position_from(position);
        if (!place) return;
        auto [x, y] = *place;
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
        window_menu_ =
            std::make_unique<WindowMenu>(GTK_WINDOW(window_->widget()), items, [this](const std::string& id) {
                channel_->send({{"op", "menu_chosen"}, {"id", id}});
            });
    }

    std::unique_ptr<WebSideSource> make_web_source() {
        std::string executable = running_executable().value_or("");
        return std::make_unique<WebSideSource>(WebSideSource::Settings{
            main_,
            [executable](std::string& error) { return load_web_module(executable, error); },
            [this](const WebModule& module) {
                WebSide::Settings settings{
                    &config_,
                    main_,
                    &workers_,
                    [this](const CommandCall& call, ReplyPtr reply) { return forward_call(call, std::move(reply)); },
                    [this] { return window_ ? window_->page_origin() : std::string("null"); },
                    [this](const std::string& path, std::function<void(std::optional<BuiltinAsset>)> done) {
                        fetch_asset(path, std::move(done));
                    },
                };
                return module.make_web_side(settings);
            },
            WEB_LOAD_LIMIT,
        });
    }

    // A worker of the bridge: the call goes to the app, with the origin the bridge saw.
    bool forward_call(const CommandCall& call, ReplyPtr reply) {
        std::uint64_t id;
        {
            std::lock_guard lock(calls_mutex_);
            id = next_call_++;
            calls_[id] = std::move(reply);
        }
        channel_->send({{"op", "call"}, {"id", id}, {"origin", call.origin}, {"name", call.name}, {"args", call.args}});
        return true;
    }

    void answer(const nlohmann::json& message) {
        auto id = message_id(message);
        if (!id) return;
        ReplyPtr reply;
        {
            std::lock_guard lock(calls_mutex_);
            auto found = calls_.find(*id);
            if (found == calls_.end()) return;
            reply = std::move(found->second);
            calls_.erase(found);
        }
        if (auto error = message.find("error"); error != message.end()) {
            reply->fail(error->is_string() ? error->get<std::string>() : std::string("the command failed"));
        } else {
            auto value = message.find("value");
            reply->ok(value != message.end() ? *value : nlohmann::json());
        }
    }

    // Main thread, from the page's scheme handler.
    void fetch_asset(const std::string& path, std::function<void(std::optional<BuiltinAsset>)> done) {
        std::uint64_t id = next_asset_++;
        assets_[id] = std::move(done);
        channel_->send({{"op", "asset"}, {"id", id}, {"path", path}});
    }

    void asset(const nlohmann::json& message) {
        auto id = message_id(message);
        if (!id) return;
        auto found = assets_.find(*id);
        if (found == assets_.end()) return;
        auto done = std::move(found->second);
        assets_.erase(found);
        std::optional<BuiltinAsset> asset;
        if (auto body = message.find("body"); body != message.end() && body->is_string()) {
            gsize size = 0;
            guchar* bytes = g_base64_decode(body->get_ref<const std::string&>().c_str(), &size);
            asset = BuiltinAsset{std::string(reinterpret_cast<const char*>(bytes), size), text_field(message, "mime")};
            g_free(bytes);
        }
        done(std::move(asset));
    }

    GtkApplication* app_;
    std::shared_ptr<MainThread> main_;
    std::shared_ptr<MessageChannel> channel_;
    AppConfig config_;
    std::shared_ptr<WindowState> state_;
    std::unique_ptr<WebSideSource> web_source_;
    std::unique_ptr<MainWindow> window_;
    std::optional<WindowPosition> place_;  // where the window was when last hidden
    bool refused_ = false;                 // the app is of another version
    std::unique_ptr<WindowMenu> window_menu_;
    std::map<std::uint64_t, std::function<void(std::optional<BuiltinAsset>)>> assets_;  // main thread
    std::uint64_t next_asset_ = 1;
    std::mutex calls_mutex_;
    std::map<std::uint64_t, ReplyPtr> calls_;
    std::uint64_t next_call_ = 1;
    // Last, so its threads end before what they use goes away.
    WorkerPool workers_{4};
};

struct Run {
    HostArguments arguments;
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
    // The app has said already when the user's language has no catalog.
    if (auto executable = running_executable())
        if (auto resources = bundle_resources(*executable)) setup_translations(*resources + "/locale", false);
    if (!init_toolkit()) {
        std::fprintf(stderr, "the window cannot open the display\n");
        return 1;
    }
    const char* id =
        g_application_id_is_valid(arguments->application_id.c_str()) ? arguments->application_id.c_str() : nullptr;
    GtkApplication* app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    Run run{*arguments, nullptr};
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                         auto* run = static_cast<Run*>(data);
                         if (run->host) return;
                         g_application_hold(G_APPLICATION(app));  // a hidden window is not an end
                         run->host = std::make_unique<WindowHost>(app, run->arguments.channel_fd);
                     }),
                     &run);
    int code = g_application_run(G_APPLICATION(app), 0, nullptr);
    run.host.reset();
    g_object_unref(app);
    return code;
}

}  // namespace corvane::gtk
