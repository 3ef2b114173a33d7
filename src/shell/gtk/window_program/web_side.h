#pragma once
// WebKit's part of the shell, behind an interface: the program itself does not link WebKit. It is
// loaded from a module of the bundle (Contents/Frameworks/libcorvane-web.so) the first time a
// page is wanted, on a worker thread, so an app started hidden at login comes up as a small tray
// program, fast, and WebKit's hundred libraries cost nothing until the window is first opened.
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

// What the module provides.
struct WebModule {
    // Loads the system's GL driver; any thread. See warm_gl_driver.
    void (*warm_gl_driver)();
    // Main thread.
    WebSide* (*make_web_side)(const WebSide::Settings& settings);
};

// The module, loaded from the bundle of `executable` (or linked in, in tests); an error text when
// it cannot be loaded. Any thread.
const WebModule* load_web_module(const std::string& executable, std::string& error);

}  // namespace corvane::gtk
