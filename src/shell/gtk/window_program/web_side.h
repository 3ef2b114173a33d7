#pragma once
// WebKit's part of the window program (web/), behind an interface that the window and its tests
// use. Only this program links WebKit: the tray program, which runs all day, never maps it.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/shared/main_thread.h"
#include "shell/gtk/shared/window_state.h"
#include "shell/shell.h"

namespace corvane::gtk {

// Fetches a built-in file for the page, at once or later; `done` runs on the main thread.
using AssetFetch =
    std::function<void(const std::string& path, std::function<void(std::optional<BuiltinAsset> asset)> done)>;
// Main thread: a call of the page, `id` its own, with the window and the origin the bridge saw.
// Whoever takes it answers it once, with WebSide::answer.
using CallRelay = std::function<void(std::uint64_t id, CommandCall call)>;

// The web view that fills the main window. Main thread only.
class PageView {
public:
    struct Settings {
        std::vector<std::string> navigable_origins;
        std::string clipboard_origin;  // its pages may use the clipboard from script
        std::function<void(const std::string& url)> open_external;
        std::shared_ptr<WindowState> state;  // its url follows the page
    };

    virtual ~PageView() = default;
    virtual void load(const std::string& url) = 0;
    virtual void focus() = 0;
    // The origin of the page the view last committed to: what its scripts run as.
    virtual std::string page_origin() const = 0;
    // The address the view shows or is loading; empty before its first load.
    virtual std::string uri() const = 0;
};

// The web context, the page bridge and the views made with them. Main thread only, but for
// emit_item and answer. It decides nothing about the page's calls: each goes to `relay` as it
// came, with the origin of the page the window shows.
class WebSide {
public:
    struct Settings {
        std::string identifier;               // the app's: the pages keep their storage in its folders
        std::string window;                   // the label of the window it serves
        std::string content_security_policy;  // header of every built-in page
        std::shared_ptr<MainThread> main;
        CallRelay relay;
        std::function<std::string()> page_origin;  // main thread; "null" when there is no page
        AssetFetch fetch_asset;
        bool sandbox = false;  // the web process runs in WebKit's sandbox (see sandbox_trial.h)
    };

    virtual ~WebSide() = default;
    // Fills `window` (a GtkWindow) with a web view talking to the bridge.
    virtual std::unique_ptr<PageView> make_view(GtkWidget* window, PageView::Settings settings) = 0;
    // Any thread: an event for the page, as the JSON text {"event":…,"payload":…}. Without a page
    // it is dropped, as no script could hear it.
    virtual void emit_item(std::string item) = 0;
    // Any thread: the answer of the call `id` that went to the relay, as the JSON text the page
    // gets. It reaches the page after every event emitted before it; an unknown id is dropped.
    virtual void answer(std::uint64_t id, std::string answer) = 0;
    // Answers every pending call and stops talking to the page, before the window goes.
    virtual void detach() = 0;
};

// Main thread: the web context and the page bridge, made the first time a page is wanted.
std::unique_ptr<WebSide> make_web_side(const WebSide::Settings& settings);

}  // namespace corvane::gtk
