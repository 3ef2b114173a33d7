#include "shell/gtk/tray_program/window_process.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/app_names.h"
#include "shell/gtk/channel/run_command.h"
#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/program_version.h"

namespace corvane::gtk {

namespace {

// A window process that has not ended this long after its channel closed is ended by force.
constexpr guint END_PATIENCE_S = 10;
// How long the app's end waits for the window process to end with it.
constexpr guint END_WAIT_MS = 3000;

// The answer of one call of the page, sent back to the window process that asked, never to one
// started after it.
class ChannelReply final : public Reply {
public:
    ChannelReply(std::weak_ptr<MessageChannel> channel, std::uint64_t id, std::string name)
        : channel_(std::move(channel)), id_(id), name_(std::move(name)) {}

    ~ChannelReply() override {
        if (!answered_.exchange(true)) send({{"error", "command " + name_ + " gave no answer"}});
    }

    void ok(nlohmann::json value) override {
        if (answered_.exchange(true)) return;
        send({{"value", std::move(value)}});
    }

    void fail(std::string text) override {
        if (answered_.exchange(true)) return;
        send({{"error", std::move(text)}});
    }

private:
    void send(nlohmann::json answer) {
        answer["op"] = "answer";
        answer["id"] = id_;
        if (auto channel = channel_.lock()) channel->send(answer);
    }

    std::weak_ptr<MessageChannel> channel_;
    std::uint64_t id_;
    std::string name_;
    std::atomic<bool> answered_{false};
};

// Ends `process` by force unless it ended on its own by then.
void end_later(GSubprocess* process) {
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, END_PATIENCE_S,
        [](gpointer data) {
            g_subprocess_force_exit(G_SUBPROCESS(data));
            return G_SOURCE_REMOVE;
        },
        process, g_object_unref);
}

}  // namespace

WindowProcess::WindowProcess(Settings settings, std::shared_ptr<WindowState> state)
    : settings_(std::move(settings)), state_(std::move(state)) {
    state_->set_url(settings_.config->main_window.url);
    state_->set_alive(true);
}

WindowProcess::~WindowProcess() {
    end();
}

void WindowProcess::end() {
    closed_ = true;
    GSubprocess* process = process_ ? G_SUBPROCESS(g_object_ref(process_)) : nullptr;
    stop_process();
    state_->set_alive(false);
    if (!process) return;
    // The app's window goes with the app: the window process ends once it reads the channel's
    // end, and the app waits a little for that rather than leave a window behind for a while.
    // GLib reaps the process on a thread of its own; its identifier goes once it has ended.
    gint64 deadline = g_get_monotonic_time() + END_WAIT_MS * 1000;
    while (g_subprocess_get_identifier(process) && g_get_monotonic_time() < deadline) g_usleep(10000);
    g_object_unref(process);
}

bool WindowProcess::start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::fprintf(stderr, "cannot start the window: %s\n", system_error_text(errno).c_str());
        return false;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // A second launch's token is handed over with the show it is for, never inherited.
    g_subprocess_launcher_unsetenv(launcher, "DESKTOP_STARTUP_ID");
    g_subprocess_launcher_unsetenv(launcher, "XDG_ACTIVATION_TOKEN");
    g_subprocess_launcher_take_fd(launcher, ends[1], 3);
    std::string identifier = "--application-id=" + settings_.config->identifier;
    std::string name = "--program-name=" + settings_.program_name;
    const gchar* argv[] = {settings_.program.c_str(), "--channel-fd=3", identifier.c_str(), name.c_str(), nullptr};
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (!process_) {
        std::string why = std::string("cannot start the window program ") + settings_.program + ": " +
                          (error ? error->message : "unknown error");
        std::fprintf(stderr, "%s\n", why.c_str());
        g_clear_error(&error);
        close(ends[0]);
        if (settings_.start_failed) settings_.start_failed(why);
        return false;
    }
    auto channel = MessageChannel::open(
        UniqueFd(ends[0]), settings_.main, [this](const nlohmann::json& message) { received(message); },
        [this] { ended(); });
    {
        std::lock_guard lock(channel_mutex_);
        channel_ = std::move(channel);
    }
    watch_end(process_);
    send(hello());
    return true;
}

// The size and place the user gave the window; the definition's minimum holds, and nonsense is
// ignored.
void WindowProcess::remember_geometry(const nlohmann::json& message) {
    const WindowDefinition& definition = settings_.config->main_window;
    auto width = message.find("width"), height = message.find("height");
    if (width == message.end() || height == message.end() || !width->is_number_integer() ||
        !height->is_number_integer()) {
        return;
    }
    int w = width->get<int>(), h = height->get<int>();
    if (w < definition.min_width || h < definition.min_height || w > 32768 || h > 32768) return;
    width_ = w;
    height_ = h;
    maximized_ = message.value("maximized", false);
    if (auto place = position_from(message.value("position", nlohmann::json()))) position_ = place;
}

nlohmann::json WindowProcess::hello() const {
    WindowDefinition definition = settings_.config->main_window;
    if (width_ > 0) definition.width = width_;
    if (height_ > 0) definition.height = height_;
    nlohmann::json message{{"op", "hello"},
                           {"version", program_version()},
                           {"definition", window_definition_json(definition)},
                           {"maximized", maximized_},
                           {"navigable_origins", settings_.config->navigable_origins},
                           {"clipboard_origin", BUILTIN_ORIGIN},
                           {"content_security_policy", settings_.config->content_security_policy},
                           {"identifier", settings_.config->identifier},
                           {"taskbar", taskbar_}};
    if (has_menu_) message["menu"] = menu_json(menu_);
    if (position_) message["position"] = position_json(*position_);
    return message;
}

std::weak_ptr<MessageChannel> WindowProcess::current_channel() const {
    std::lock_guard lock(channel_mutex_);
    return channel_;
}

void WindowProcess::send(const nlohmann::json& message) {
    std::lock_guard lock(channel_mutex_);
    if (channel_) channel_->send(message);
}

void WindowProcess::load(const std::string& url) {
    if (closed_ || (!running() && !start())) return;
    send({{"op", "load"}, {"url", url}});
}

void WindowProcess::show() {
    if (closed_ || (!running() && !start())) return;
    nlohmann::json message{{"op", "show"}};
    if (!token_.empty()) message["token"] = std::exchange(token_, std::string());
    send(message);
}

void WindowProcess::hide() {
    if (running()) send({{"op", "hide"}});
}

void WindowProcess::unminimize() {
    if (running()) send({{"op", "unminimize"}});
}

void WindowProcess::focus() {
    if (running()) send({{"op", "focus"}});
}

void WindowProcess::set_taskbar_entry(bool shown) {
    taskbar_ = shown;
    if (running()) send({{"op", "taskbar"}, {"shown", shown}});
}

void WindowProcess::expect_activation(const std::string& token) {
    token_ = token;
}

void WindowProcess::set_menu(const std::vector<MenuItemDefinition>& items) {
    if (has_menu_) return;
    menu_ = items;
    has_menu_ = true;
}

namespace {

MenuItemDefinition* find_item(std::vector<MenuItemDefinition>& items, const std::string& id) {
    for (auto& item : items) {
        if (item.id == id) return &item;
        if (auto* inner = find_item(item.submenu, id)) return inner;
    }
    return nullptr;
}

}  // namespace

// The next window process starts with the menu as it is now.
void WindowProcess::change_menu_item(const std::string& id, const nlohmann::json& change) {
    if (!has_menu_) return;
    MenuItemDefinition* item = find_item(menu_, id);
    if (!item) return;
    if (auto text = change.find("text"); text != change.end() && text->is_string()) item->text = *text;
    for (auto [key, mark] :
         {std::pair{"checked", &item->checked}, {"enabled", &item->enabled}, {"visible", &item->visible}}) {
        if (auto on = change.find(key); on != change.end() && on->is_boolean()) *mark = on->get<bool>();
    }
    if (!running()) return;
    nlohmann::json message = change;
    message["op"] = "menu_change";
    message["id"] = id;
    send(message);
}

void WindowProcess::emit(const std::string& event, const nlohmann::json& payload) {
    std::string line = event_message(event, payload);
    std::lock_guard lock(channel_mutex_);
    if (channel_) channel_->send_line(std::move(line));
}

void WindowProcess::release() {
    stop_process();
    set_visible(false);
    // The next show routes afresh: a new process starts with no page.
    state_->set_url(settings_.config->main_window.url);
}

void WindowProcess::stop_process() {
    std::shared_ptr<MessageChannel> channel;
    {
        std::lock_guard lock(channel_mutex_);
        channel = std::exchange(channel_, nullptr);
    }
    if (channel) channel->close();  // the window process ends when it reads the end
    if (process_) end_later(std::exchange(process_, nullptr));
}

// The end of the process counts even when something it started still holds its channel open.
void WindowProcess::watch_end(GSubprocess* process) {
    struct Watch {
        WindowProcess* owner;
        std::weak_ptr<bool> alive;
    };
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            if (!watch->alive.expired() && watch->owner->process_ == G_SUBPROCESS(source)) watch->owner->ended();
        },
        new Watch{this, lifetime_});
}

// The window process ended on its own (or crashed): the app goes on, and the next show starts
// a new one.
void WindowProcess::ended() {
    std::shared_ptr<MessageChannel> channel;
    {
        std::lock_guard lock(channel_mutex_);
        channel = std::exchange(channel_, nullptr);
    }
    if (channel) channel->close();
    g_clear_object(&process_);
    set_visible(false);
    state_->set_url(settings_.config->main_window.url);
}

void WindowProcess::received(const nlohmann::json& message) {
    std::string op = text_field(message, "op");
    if (op == "call") return call(message);
    if (op == "asset") return asset(message);
    if (op == "close_requested") return close_requested();
    if (op == "shown") {
        remember_geometry(message);
        return set_visible(message.value("shown", false));
    }
    if (op == "url") {
        std::string url = text_field(message, "url");
        return state_->set_url(url.empty() ? std::nullopt : std::optional<std::string>(url));
    }
    if (op == "menu_chosen" && settings_.menu_chosen) return settings_.menu_chosen(text_field(message, "id"));
    if (op == "other_version") {
        std::fprintf(stderr, "corvane: the window program is of version %s, this program of %s: the app was replaced\n",
                     text_field(message, "version").c_str(), program_version());
        if (settings_.other_version) settings_.other_version();
    }
}

// The window saw the page's origin; the grants are checked here, and the command runs on a worker.
void WindowProcess::call(const nlohmann::json& message) {
    auto id = message_id(message);
    if (!id) return;
    CommandCall call{state_->label(), text_field(message, "origin"), text_field(message, "name")};
    if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = *args;
    if (call.origin.empty()) call.origin = "null";

    auto reply = std::make_shared<ChannelReply>(current_channel(), *id, call.name);
    const AppConfig& config = *settings_.config;
    if (call.name.empty() || !config.access || !config.access(call.window, call.origin, call.name)) {
        return reply->fail("command " + call.name + " not allowed for origin " + call.origin);
    }
    run_command(*settings_.workers, settings_.command, std::move(call), std::move(reply));
}

// A built-in file, read (and decompressed) on a worker.
void WindowProcess::asset(const nlohmann::json& message) {
    auto id = message_id(message);
    if (!id) return;
    settings_.workers->spawn(
        [assets = settings_.config->assets, channel = current_channel(), id = *id, path = text_field(message, "path")] {
            nlohmann::json answer{{"op", "asset"}, {"id", id}};
            if (auto found = assets ? assets(path) : std::nullopt) {
                gchar* body = g_base64_encode(reinterpret_cast<const guchar*>(found->body.data()), found->body.size());
                answer["body"] = body;
                answer["mime"] = found->mime;
                g_free(body);
            }
            if (auto alive = channel.lock()) alive->send(answer);
        });
}

void WindowProcess::close_requested() {
    if (settings_.close_requested && settings_.close_requested()) return;
    closed_ = true;
    send({{"op", "close"}});
    set_visible(false);
    state_->set_alive(false);
}

void WindowProcess::set_visible(bool shown) {
    if (visible_ == shown) return;
    visible_ = shown;
    if (settings_.shown_changed) settings_.shown_changed(shown);
}

}  // namespace corvane::gtk
