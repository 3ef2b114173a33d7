#include "shell/gtk/tray_program/window_process.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/app_names.h"
#include "shell/gtk/channel/page_answer.h"
#include "shell/gtk/shared/program_version.h"

namespace corvane::gtk {

namespace {

// A window process that has not ended this long after its channel closed is ended by force.
constexpr guint END_PATIENCE_S = 10;
// How long the app's end waits for the window process to end with it.
constexpr guint END_WAIT_MS = 3000;

// The answer of one call of the page, written as the page gets it and sent back under the call's
// id to the window process that asked, never to one started after it.
class ChannelReply final : public Reply {
public:
    ChannelReply(std::weak_ptr<MessageChannel> channel, std::uint64_t id, std::string name)
        : channel_(std::move(channel)), id_(id), name_(std::move(name)) {}

    ~ChannelReply() override {
        if (!answered_.exchange(true)) send(answer_error("command " + name_ + " gave no answer"));
    }

    void ok(nlohmann::json value) override {
        if (answered_.exchange(true)) return;
        send(answer_value(std::move(value)));
    }

    void fail(std::string text) override {
        if (answered_.exchange(true)) return;
        send(answer_error(text));
    }

private:
    void send(std::string answer) {
        if (auto channel = channel_.lock())
            channel->send_line(message::encode(message::Answer{id_, std::move(answer)}));
    }

    std::weak_ptr<MessageChannel> channel_;
    std::uint64_t id_;
    std::string name_;
    std::atomic<bool> answered_{false};
};

// Runs one call on a worker: a command that throws fails the call, and one that declines the
// name answers "not found".
void run_command(WorkerPool& workers, std::function<bool(const CommandCall&, ReplyPtr)> command, CommandCall call,
                 ReplyPtr reply) {
    workers.spawn([command = std::move(command), call = std::move(call), reply = std::move(reply)] {
        bool handled = false;
        try {
            handled = command && command(call, reply);
        } catch (...) {
            reply->fail("command " + call.name + " failed");
            return;
        }
        if (!handled) reply->fail("command " + call.name + " not found");
    });
}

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
void WindowProcess::remember_geometry(const message::Geometry& geometry) {
    const WindowDefinition& definition = settings_.config->main_window;
    int w = geometry.width, h = geometry.height;
    if (w < definition.min_width || h < definition.min_height || w > 32768 || h > 32768) return;
    width_ = w;
    height_ = h;
    maximized_ = geometry.maximized;
    if (geometry.position) position_ = geometry.position;
}

message::Hello WindowProcess::hello() const {
    message::Hello hello;
    hello.version = program_version();
    hello.definition = settings_.config->main_window;
    if (width_ > 0) hello.definition.width = width_;
    if (height_ > 0) hello.definition.height = height_;
    hello.maximized = maximized_;
    hello.position = position_;
    hello.navigable_origins = settings_.config->navigable_origins;
    hello.clipboard_origin = BUILTIN_ORIGIN;
    hello.content_security_policy = settings_.config->content_security_policy;
    hello.identifier = settings_.config->identifier;
    hello.taskbar = taskbar_;
    if (has_menu_) hello.menu = menu_;
    return hello;
}

std::weak_ptr<MessageChannel> WindowProcess::current_channel() const {
    std::lock_guard lock(channel_mutex_);
    return channel_;
}

void WindowProcess::send(const message::ToWindow& message) {
    std::string line = message::encode(message);
    std::lock_guard lock(channel_mutex_);
    if (channel_) channel_->send_line(std::move(line));
}

void WindowProcess::load(const std::string& url) {
    if (closed_ || (!running() && !start())) return;
    send(message::Load{url});
}

void WindowProcess::show() {
    if (closed_ || (!running() && !start())) return;
    send(message::Show{std::exchange(token_, std::string())});
}

void WindowProcess::hide() {
    if (running()) send(message::Hide{});
}

void WindowProcess::unminimize() {
    if (running()) send(message::Unminimize{});
}

void WindowProcess::focus() {
    if (running()) send(message::Focus{});
}

void WindowProcess::set_taskbar_entry(bool shown) {
    taskbar_ = shown;
    if (running()) send(message::Taskbar{shown});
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
    if (running()) send(message::MenuChange::of(id, change));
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

void WindowProcess::received(const nlohmann::json& json) {
    auto decoded = message::decode_to_app(json);
    if (!decoded) return;
    std::visit(message::Overloads{
                   [this](message::Call& call) { this->call(std::move(call)); },
                   [this](const message::AssetRequest& request) { asset(request); },
                   [this](const message::CloseRequested&) { close_requested(); },
                   [this](const message::Shown& shown) {
                       if (shown.geometry) remember_geometry(*shown.geometry);
                       set_visible(shown.shown);
                   },
                   [this](const message::Url& url) {
                       state_->set_url(url.url.empty() ? std::nullopt : std::optional<std::string>(url.url));
                   },
                   [this](const message::MenuChosen& chosen) {
                       if (settings_.menu_chosen) settings_.menu_chosen(chosen.id);
                   },
                   [this](const message::OtherVersion& other) {
                       std::fprintf(stderr,
                                    "corvane: the window program is of version %s, this program of %s: the app was "
                                    "replaced\n",
                                    other.version.c_str(), program_version());
                       if (settings_.other_version) settings_.other_version();
                   },
               },
               *decoded);
}

// The window saw the page's origin; the app's command hook decides and runs on a worker.
void WindowProcess::call(message::Call call) {
    CommandCall command{state_->label(), std::move(call.origin), std::move(call.name), std::move(call.args)};
    if (command.origin.empty()) command.origin = "null";
    auto reply = std::make_shared<ChannelReply>(current_channel(), call.id, command.name);
    run_command(*settings_.workers, settings_.command, std::move(command), std::move(reply));
}

// A built-in file, read (and decompressed) on a worker.
void WindowProcess::asset(const message::AssetRequest& request) {
    settings_.workers->spawn(
        [assets = settings_.config->assets, channel = current_channel(), id = request.id, path = request.path] {
            std::string line = message::encode(message::AssetReply{id, assets ? assets(path) : std::nullopt});
            if (auto alive = channel.lock()) alive->send_line(std::move(line));
        });
}

void WindowProcess::close_requested() {
    if (settings_.close_requested && settings_.close_requested()) return;
    closed_ = true;
    send(message::Close{});
    set_visible(false);
    state_->set_alive(false);
}

void WindowProcess::set_visible(bool shown) {
    if (visible_ == shown) return;
    visible_ = shown;
    if (settings_.shown_changed) settings_.shown_changed(shown);
}

}  // namespace corvane::gtk
