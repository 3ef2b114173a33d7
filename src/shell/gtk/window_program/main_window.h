#pragma once
// The app's one window: a GtkWindow filled by the web side's page view. Main thread only,
// except for the WindowState it keeps up to date for other threads.
//
// It lives in the window process. The page view, and with it WebKit, is made when the window
// first loads or shows a page; once made, the view stays, so a hidden page keeps running, until
// the app ends the whole process. When there is no web side, the window says why, and its next
// show asks again.
//
// Making it takes several passes of the main loop: the window shows at once, empty; the view is
// made once the web side is ready, and the page loads in the pass after that. No single pass
// holds the main thread long, so the window answers meanwhile.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/shared/window_state.h"
#include "shell/gtk/window_program/web_side.h"
#include "shell/shell.h"

namespace corvane::gtk {

class MainWindow {
public:
    struct Settings {
        WindowDefinition definition;
        // Answers on the main thread, at once or in a later pass of the loop: with the web side, or
        // with null and the reason there is none.
        std::function<void(std::function<void(WebSide* web, const std::string& error)> ready)> request_web_side;
        std::vector<std::string> navigable_origins;
        std::string clipboard_origin;           // its pages may use the clipboard from script
        std::function<bool()> close_requested;  // true vetoes the close
        std::function<void(const std::string& url)> open_external;
        std::function<void(bool shown)> shown_changed;  // the window was shown or hidden
    };

    // Created hidden and empty; definition.url is what it loads when first shown.
    MainWindow(GtkApplication* app, Settings settings, std::shared_ptr<WindowState> state);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool alive() const { return window_ != nullptr; }
    GtkWidget* widget() const { return window_; }
    bool has_page() const { return page_ != nullptr; }
    // The address the page view shows or loads; empty until the view is made.
    std::string page_uri() const { return page_ ? page_->uri() : std::string(); }
    // The origin of the page the window last committed to: what its scripts run as.
    std::string page_origin() const { return page_ ? page_->page_origin() : std::string("null"); }

    void load(const std::string& url);
    void show();
    void hide();
    void unminimize();
    void focus();
    void set_taskbar_entry(bool shown);
    // In place of a page that cannot be made: the reason, as text the user can select and copy.
    void show_failure(const std::string& text);
    bool visible() const { return window_ && gtk_widget_get_visible(window_); }
    // The next show or focus raises the window with this activation token of a second launch,
    // so the desktop lets it come to the front instead of only telling that it is ready.
    void expect_activation(const std::string& token) { activation_token_ = token; }

private:
    void request_view();
    void view_failed(const std::string& error);
    void make_view(WebSide& web);
    void load_pending();
    // Runs `step` in a later pass of the main loop, unless this window is gone by then.
    void in_next_pass(std::function<void()> step);
    void present();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_shown(GtkWidget*, gpointer self);
    static void on_hidden(GtkWidget*, gpointer self);

    Settings settings_;
    std::shared_ptr<WindowState> state_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<PageView> page_;
    bool view_requested_ = false;
    std::string pending_url_;  // what the view loads once made, until something newer is loaded
    std::string activation_token_;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

}  // namespace corvane::gtk
