/*
 * Joins a GTK window to a WebKit view that is made on demand. A first load() or show() stores the
 * address in pending_url_ and passes through request_view(), make_view() and the loop passes
 * between them until the page loads; after that load() talks to the view directly. Signal handlers
 * then keep the shared WindowState and page_origin_ current and sort navigations: first by scheme,
 * then, once a main-frame page answers, by origin. A null window_ marks the end, whether the
 * window was closed or torn down, and calls that act on the window then do nothing.
 */
#include "shell/gtk/main_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string_view>

#include "shell/gtk/lean_web_view.h"
#include "shell/gtk/origin.h"

namespace corvane::gtk {

namespace {

// Schemes a frame may load without a look at the origin here. A main-frame page of another
// origin is still stopped when its response arrives (subframes cannot be told apart earlier).
bool loads_in_view(std::string_view scheme) {
    for (std::string_view allowed : {"http", "https", "corvane", "about", "data", "blob"}) {
        if (scheme == allowed) return true;
    }
    return false;
}

// GLib hands back the scheme in lower case, so "HTTPS" still matches the list above. Null or text
// without a scheme becomes "", which loads_in_view() refuses.
std::string scheme_of(const char* uri) {
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    return scheme ? scheme : "";
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, Settings settings, std::shared_ptr<WindowState> state)
    : settings_(std::move(settings)), state_(std::move(state)) {
    // Read from the member, since the parameter has been moved from by now.
    const WindowDefinition& definition = settings_.definition;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_application(window, app);
    gtk_window_set_title(window, definition.title.c_str());
    gtk_window_set_default_size(window, definition.width, definition.height);
    GdkGeometry minimum{};
    minimum.min_width = definition.min_width;
    minimum.min_height = definition.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    // Both handlers hold a bare `this`, which is why the destructor disconnects them before it
    // destroys the window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    state_->set_url(definition.url);
    state_->set_alive(true);
}

void MainWindow::request_view() {
    if (view_requested_ || !window_) return;
    // Set before asking, because the answer may come within the call. It is not reset, so the
    // parts are asked for once; a further load() made meanwhile just replaces pending_url_.
    view_requested_ = true;
    settings_.request_web_parts([this, alive = std::weak_ptr<bool>(lifetime_)](WebParts parts) {
        // The answer may outlive this object. lifetime_ is released with it, so an expired pointer
        // means `this` must not be touched.
        if (alive.expired()) return;
        in_next_pass([this, parts] {
            make_view(parts);
            in_next_pass([this] {
                // The window may have been closed since the last pass while this object lives on,
                // and lifetime_ does not show that; view_ does. The address is read this late so
                // that, of two load() calls made before the view exists, the later one wins.
                if (view_) webkit_web_view_load_uri(view_, pending_url_.c_str());
            });
        });
    });
}

void MainWindow::make_view(WebParts parts) {
    if (view_ || !window_) return;
    // The context and content manager can be given only at construction, hence g_object_new. The
    // container takes over the new view's floating reference below, so view_ is a borrowed pointer
    // that is valid as long as the window is.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "user-content-manager",
                                         parts.content, nullptr));
    apply_lean_settings(webkit_web_view_get_settings(view_));
    release_memory_when_hidden(window_, parts.context);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    if (gtk_widget_get_visible(window_)) gtk_widget_grab_focus(GTK_WIDGET(view_));

    // Connected before the first load, which waits for a later pass, so none of that load's
    // signals is missed. view_created likewise gets a view that is set up but has loaded nothing.
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (settings_.view_created) settings_.view_created(view_);
}

// Default priority puts the step level with ordinary events, where a busy loop could hold back an
// idle-priority one. The destroy notify frees Pending whether the step ran or was skipped, and
// G_SOURCE_REMOVE makes it run once.
void MainWindow::in_next_pass(std::function<void()> step) {
    struct Pending {
        std::weak_ptr<bool> alive;
        std::function<void()> step;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            if (!pending->alive.expired()) pending->step();
            return G_SOURCE_REMOVE;
        },
        new Pending{lifetime_, std::move(step)}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

MainWindow::~MainWindow() {
    // A window closed earlier went through on_destroy(), which has already updated the state and
    // told the owner.
    if (!window_) return;
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    // Must come before gtk_widget_destroy(): otherwise on_destroy() would run inside it and
    // settings_.destroyed would be called twice.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    state_->set_alive(false);
    if (settings_.destroyed) settings_.destroyed();
}

void MainWindow::load(const std::string& url) {
    if (!window_) return;
    // Written ahead of the view's own notification, so other threads see the wanted address even
    // while no view exists.
    state_->set_url(url);
    if (view_) {
        webkit_web_view_load_uri(view_, url.c_str());
        return;
    }
    pending_url_ = url;
    request_view();
}

void MainWindow::show() {
    if (!window_) return;
    // Tests the request, not view_, since the view may still be on its way. An address given to
    // load() before the first show is thus kept instead of being replaced by the definition's.
    if (!view_requested_) load(settings_.definition.url);
    present();
}

// Brings the window to the front with the time of the user's action: the event being handled
// (a menu choice), else the X server's time now. Window managers that prevent focus stealing
// raise a window presented without a time only as "ready". A second launch's token goes first.
void MainWindow::present() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!activation_token_.empty()) {
        gtk_window_set_startup_id(window, activation_token_.c_str());
        // A token stands for one launch, so it is spent here and later calls go by event time
        // alone.
        activation_token_.clear();
    }
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    // Before its first show the window has no GdkWindow to ask with; realizing creates one. On
    // Wayland the type check below fails and the time stays as it was.
    gtk_widget_realize(window_);
    GdkWindow* native = gtk_widget_get_window(window_);
    if (time == GDK_CURRENT_TIME && native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
    gtk_window_present_with_time(window, time);
}

void MainWindow::hide() {
    if (window_) gtk_widget_hide(window_);
}

void MainWindow::unminimize() {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void MainWindow::focus() {
    if (!window_) return;
    // Presenting would also show a hidden window, so one that is hidden stays so and just its view
    // gets the focus.
    if (gtk_widget_get_visible(window_)) present();
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::set_taskbar_entry(bool shown) {
    if (window_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), shown ? FALSE : TRUE);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // TRUE stops GTK's default handling, which would destroy the window. Without a close_requested
    // callback the close goes ahead and leads to on_destroy().
    return window->settings_.close_requested && window->settings_.close_requested() ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // GTK is taking down the window and the view inside it, so both pointers are dropped first.
    // The owner is told last and finds alive() already false.
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->state_->set_alive(false);
    if (window->settings_.destroyed) window->settings_.destroyed();
}

void MainWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    // The address also changes on redirects and on history entries made by script, so the state
    // follows more than load(). page_origin_ waits for the commit instead.
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<MainWindow*>(self)->state_->set_url(uri ? std::optional<std::string>(uri) : std::nullopt);
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // Only a committed load changes what the page's scripts run as; a pending one does not.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<MainWindow*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    // origin_of() lowers the case and drops a default port, so the plain comparison below works:
    // an https page on port 443 matches an origin written without a port, one on 8443 does not. A
    // missing address gives "null".
    window->page_origin_ = origin_of(uri ? uri : "");
    // The setting also lets scripts read the clipboard, so only the app's own pages get it: their
    // copy button writes after an awaited command, when the click no longer counts as a gesture.
    bool own_page = window->page_origin_ == window->settings_.clipboard_origin;
    // Set again on every commit, so the permission ends when the view moves on to another origin.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view), own_page);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            // TRUE tells WebKit that the decision was made here; FALSE leaves it to the default,
            // which lets the load go on.
            return window->decide_navigation(decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return window->decide_navigation(decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return window->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

// Returns true when the load was stopped. An https link in the view passes and is left to
// decide_response(); a mailto link is stopped and handed on if the user clicked it; an https link
// meant for a new window is stopped and handed on even without a click.
bool MainWindow::decide_navigation(WebKitPolicyDecision* decision, bool new_window) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = scheme_of(uri);
    if (!new_window && loads_in_view(scheme)) return false;
    webkit_policy_decision_ignore(decision);
    // A new window never opens here; links to other programs open only on the user's click.
    if (uri && settings_.open_external && (new_window || webkit_navigation_action_is_user_gesture(action))) {
        settings_.open_external(uri);
    }
    return true;
}

// Judges the address that answered, after redirects. Subframes and subresources pass unchecked. An
// address without a host has the origin "null", which origin_listed() refuses whatever the list
// holds.
bool MainWindow::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
    if (origin_listed(origin_of(uri ? uri : ""), settings_.navigable_origins)) return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    if (uri && settings_.open_external) settings_.open_external(uri);
    return true;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // new-window requests were sent to the system's browser already
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
    // A crashed page comes back instead of leaving a blank window; a page that crashes again
    // right away stays down.
    auto* window = static_cast<MainWindow*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    gint64 now = g_get_monotonic_time();
    // Times are in microseconds, and 0 means no crash so far. After a crash at 100 s the page
    // reloads; one at 105 s is within 10 s and is left down, with last_crash_ still at 100 s, so
    // one at 111 s would reload again.
    if (window->last_crash_ != 0 && now - window->last_crash_ < 10 * G_USEC_PER_SEC) return;
    window->last_crash_ = now;
    webkit_web_view_reload(view);
}

}  // namespace corvane::gtk
