#pragma once
// The app's one window: a GtkWindow filled by a WebKitWebView. Main thread only, except for the
// WindowState it keeps up to date for other threads.
//
// The web view, and with it WebKit's processes, is made only when the window first loads or
// shows a page: an app started hidden at login stays a small tray program until it is opened.
// Once made, the view lives as long as the window, so a hidden page keeps running.
//
// Making it takes several passes of the main loop: the window shows at once, empty; the view is
// made once the web parts are ready, and the page loads in the pass after that. No single pass
// holds the main thread long, so the tray menu and the window answer meanwhile.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/window_state.h"
#include "shell/shell.h"

namespace corvane::gtk {

class MainWindow {
public:
    // What a web view is made with; asked for once, when the first view is wanted.
    struct WebParts {
        WebKitWebContext* context;
        WebKitUserContentManager* content;
    };

    struct Settings {
        WindowDefinition definition;
        // Answers on the main thread, at once or in a later pass of the loop.
        std::function<void(std::function<void(WebParts)> ready)> request_web_parts;
        std::function<void(WebKitWebView*)> view_created;
        std::vector<std::string> navigable_origins;
        std::string clipboard_origin;           // its pages may use the clipboard from script
        std::function<bool()> close_requested;  // true vetoes the close
        std::function<void(const std::string& url)> open_external;
        std::function<void()> destroyed;  // the window is gone, closed or torn down
    };

    // Created hidden and empty; definition.url is what it loads when first shown.
    MainWindow(GtkApplication* app, Settings settings, std::shared_ptr<WindowState> state);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool alive() const { return window_ != nullptr; }
    WebKitWebView* view() const { return view_; }  // null until made after the first load or show
    // The origin of the page the window last committed to: what its scripts run as.
    const std::string& page_origin() const { return page_origin_; }

    void load(const std::string& url);
    void show();
    void hide();
    void unminimize();
    void focus();
    void set_taskbar_entry(bool shown);
    // The next show or focus raises the window with this activation token of a second launch,
    // so the desktop lets it come to the front instead of only telling that it is ready.
    void expect_activation(const std::string& token) { activation_token_ = token; }

private:
    void request_view();
    void make_view(WebParts parts);
    // Runs `step` in a later pass of the main loop, unless this window is gone by then.
    void in_next_pass(std::function<void()> step);
    void present();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    bool decide_navigation(WebKitPolicyDecision* decision, bool new_window);
    bool decide_response(WebKitResponsePolicyDecision* decision);

    Settings settings_;
    std::shared_ptr<WindowState> state_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool view_requested_ = false;
    std::string pending_url_;  // what the view loads once made
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
    std::string page_origin_ = "null";
    gint64 last_crash_ = 0;
    std::string activation_token_;
};

}  // namespace corvane::gtk
