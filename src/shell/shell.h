#pragma once
// The platform layer. App code talks to these interfaces only; the toolkit lives behind them
// (gtk/ on Linux). The shell is four parts: the loop, the window, the menus and the notifier,
// each in a header of its own; this one holds what the app hands the shell when it runs.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "shell/loop.h"
#include "shell/menus.h"
#include "shell/notifier.h"
#include "shell/window_control.h"

namespace corvane {

enum class WindowEvent { CloseRequested };
enum class RunEvent { Ready, ExitRequested, Exit };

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
    std::function<bool(WindowEvent event)> window_event;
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

// The four parts in one: what each platform builds.
class Shell : public Loop, public WindowControl, public Menus, public Notifier {};

// The shell of the platform this program was built for; `env.window_program` names another
// window program than the bundle's (tests).
std::unique_ptr<Shell> make_platform_shell(const Env& env);

}  // namespace corvane
