#pragma once
// The platform layer. App code talks to this interface only; the toolkit lives behind it
// (gtk/ on Linux). Every method is safe to call from any thread: changes to windows and menus
// are carried out on the main thread, in the order they were asked for.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

enum class ActivationPolicy {
    Regular,    // the window has a taskbar entry (a Dock icon on macOS)
    Accessory,  // only the tray item shows
};

enum class WindowEvent { CloseRequested, Other };
enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

struct WindowDefinition {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string url;  // the page it is created with
    bool operator==(const WindowDefinition&) const = default;
};

// A file of the built-in pages, already decompressed.
struct BuiltinAsset {
    std::string body;
    std::string mime;
    bool operator==(const BuiltinAsset&) const = default;
};
// Looks up a built-in page by its path ("index.html"); nothing when there is none.
using AssetProvider = std::function<std::optional<BuiltinAsset>(std::string_view path)>;

// One call of a page command. The shell fills `window` and `origin` itself, from the window and
// its top-level page at the time of the call, never from anything the page sent.
struct CommandCall {
    std::string window;
    std::string origin;  // "corvane://localhost", "http://127.0.0.1:8765", ...
    std::string name;
    nlohmann::json args = nlohmann::json::object();  // always an object
};

// The pending answer of a call. Answer exactly once, from any thread.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void ok(nlohmann::json value) = 0;
    virtual void fail(std::string text) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

enum class MenuToggle { None, Check, Radio };

struct MenuItemDefinition {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
    MenuToggle toggle = MenuToggle::None;  // a check or radio mark that the app sets
    bool checked = false;
    bool visible = true;
    std::vector<MenuItemDefinition> submenu{};  // not empty: the item opens this submenu
    bool operator==(const MenuItemDefinition&) const = default;
};

struct TrayDefinition {
    std::string id;
    std::string tooltip;
    std::string icon_png;  // PNG bytes of a template image, for panels that tint it
    std::vector<MenuItemDefinition> menu;
    // A "-symbolic" SVG that carries its own contrast, for panels that do not tint (Linux).
    std::string icon_svg;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    WindowDefinition main_window;
    AssetProvider assets;
    std::string content_security_policy;  // header of every built-in page
    // Origins the main window may show; a link to anywhere else opens in the system's browser.
    std::vector<std::string> navigable_origins;
};

// What the app hands the shell. Each hook may be empty.
struct ShellHooks {
    // The app could not be built (no display, say): called with the error, then run() answers 1.
    std::function<void(const std::string& error)> build_failed;
    // Runs once on the main thread after the main window exists. An error ends the process.
    std::function<std::optional<std::string>(const std::vector<std::string>& argv)> startup;
    // Runs on the main thread; answer true to veto a close request.
    std::function<bool(const std::string& label, WindowEvent event)> window_event;
    std::function<void(RunEvent event)> run_event;
    // Another launch of the app handed over its arguments (program path first).
    std::function<void(const std::vector<std::string>& argv, const std::string& cwd)> second_launch;
    // A call of a page, as it came, with `window` and `origin` filled by the shell; runs on a
    // worker thread. The app decides whether the origin may make the call at all. Answer false
    // to decline the name: the shell then answers "command NAME not found".
    std::function<bool(const CommandCall& call, ReplyPtr reply)> command;
    // A menu item of the tray or the window was chosen; runs on the main thread.
    std::function<void(const std::string& id)> menu_event;
    // A tray host came (true) or went (false); runs on the main thread, first with the first answer.
    std::function<void(bool shown)> tray_host_changed;
    // The main window was shown (true) or hidden (false); main thread. The app decides when a
    // hidden window lets its process go (release_window).
    std::function<void(bool shown)> window_shown;
    // The bundle was replaced under the running app (an update, an install): its window program
    // is another version's, and showed nothing. `program` is the path this program was started
    // from, now the new bundle's app. Main thread.
    std::function<void(const std::string& program)> bundle_replaced;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Builds the app and runs the event loop on the calling thread until the app exits.
    // Answers the exit code, or the error that kept the app from being built.
    virtual int run(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) = 0;

    // Main thread.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Windows, by label.
    virtual bool window_exists(std::string_view label) = 0;
    virtual std::optional<std::string> window_url(std::string_view label) = 0;
    // Answers an error text when there is no such window or the address cannot be shown.
    virtual std::optional<std::string> navigate(std::string_view label, const std::string& url) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    // Lets the main window's process (and with it the web view's) go while the window is hidden:
    // they are most of the app's memory. The next show starts them again at the window's first
    // page, and the app routes as usual. Nothing happens while the window shows or has no process.
    virtual void release_window() = 0;

    // Delivers a native event to every page; events are delivered in order, in batches.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // Tray item. create_tray answers the error of the first step that failed.
    virtual std::optional<std::string> create_tray(const TrayDefinition& definition) = 0;
    // Change a menu item, in the tray menu and the window's menu alike; the toolkit is only
    // touched when the state differs. Choosing a check or radio item reports its id and leaves
    // the mark as it was: the app sets it.
    virtual void set_menu_text(const std::string& id, const std::string& text) = 0;
    virtual void set_menu_checked(const std::string& id, bool checked) = 0;
    virtual void set_menu_enabled(const std::string& id, bool enabled) = 0;
    virtual void set_menu_visible(const std::string& id, bool visible) = 0;
    // The main window's own menu (a menu button in its title bar) where the desktop's apps have
    // one (GNOME, which shows no tray item by default). Its choices reach menu_event like the tray's.
    virtual void set_window_menu(const std::vector<MenuItemDefinition>& items) = 0;
    // Whether something on the desktop shows the tray item (on Linux: a StatusNotifier host).
    // `answer` runs once, on the main thread: true as soon as there is one, false when none
    // came within `wait`. An item made before a host comes shows when it comes.
    virtual void check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) = 0;

    // A desktop notification. Returns at once, from any thread: the notice is sent without
    // waiting for the notification service, and one the service does not take is lost alone.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    // A notification that withdraw_notification(tag) takes back; one with the same tag replaces
    // it. Returns at once like notify; the notices of a tag reach the service in the order asked.
    virtual void notify_tagged(const std::string& tag, const std::string& title, const std::string& body) = 0;
    // Takes back the notification shown with `tag`, if it still shows; never before the notice
    // it takes back has reached the service. Returns at once like notify.
    virtual void withdraw_notification(const std::string& tag) = 0;

    // Opens a link with the system's default application.
    virtual void open_external(const std::string& url) = 0;

    // The running program and the resource folder of its bundle (Contents/Resources).
    virtual std::optional<std::string> executable_path() = 0;
    virtual std::optional<std::string> resource_dir() = 0;

    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program at `executable` again with the same arguments.
    virtual void restart(const std::string& executable) = 0;
    // The same with no arguments, so that the program started shows its window.
    virtual void restart_shown(const std::string& executable) = 0;
};

// The shell of the platform this program was built for.
std::unique_ptr<Shell> make_platform_shell();

}  // namespace corvane
