/*
 * Runs the main GTK window and the web view in it, which is made only when a load or show asks for
 * it. Until then load() keeps the address in pending_url_; once the web side arrives, the view is
 * made and the address loaded in later passes of the main loop. On failure a label takes the
 * view's place and a later show tries again. Once GTK has destroyed the window, window_ is null
 * and load, show and hide do nothing.
 */
#include "shell/gtk/window_program/main_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>

#include "base/i18n.h"
#include "shell/gtk/window_program/late_activation.h"

namespace corvane::gtk {

MainWindow::MainWindow(GtkApplication* app, Settings settings, std::shared_ptr<WindowState> state)
    : settings_(std::move(settings)), state_(std::move(state)) {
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
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_shown), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_hidden), this);

    state_->set_url(definition.url);
    state_->set_alive(true);
}

void MainWindow::request_view() {
    // The flag stays set after a success; only view_failed clears it, so there is one request at a
    // time.
    if (view_requested_ || !window_) return;
    view_requested_ = true;
    settings_.request_web_side([this, alive = std::weak_ptr<bool>(lifetime_)](WebSide* web, const std::string& error) {
        // The answer may come after this object is gone, so lifetime_ is asked before this is
        // touched.
        if (alive.expired()) return;
        if (!web) {
            view_failed(error);
            return;
        }
        // Two passes, so the loop can handle other events between making the view and its first
        // load. web must stay valid until the first of them has run.
        in_next_pass([this, web] {
            make_view(*web);
            in_next_pass([this] { load_pending(); });
        });
    });
}

void MainWindow::view_failed(const std::string& error) {
    view_requested_ = false;  // the next show asks again
    show_failure(format_text(tr("This window cannot show its pages: %s"), {error}));
}

void MainWindow::make_view(WebSide& web) {
    if (page_ || !window_) return;
    // A GtkBin holds one child, so the label of an earlier failure has to go first.
    if (GtkWidget* failure = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_destroy(failure);
    page_ = web.make_view(window_,
                          {settings_.navigable_origins, settings_.clipboard_origin, settings_.open_external, state_});
    // focus() skips a page that does not exist yet, so a window already on screen passes the focus
    // on here.
    if (gtk_widget_get_visible(window_)) page_->focus();
}

// The first load of a new view: the address asked for last. A load() that came after the view was
// made went to the view itself and cleared it.
void MainWindow::load_pending() {
    if (!page_ || pending_url_.empty()) return;
    page_->load(std::exchange(pending_url_, std::string()));
}

void MainWindow::in_next_pass(std::function<void()> step) {
    struct Pending {
        std::weak_ptr<bool> alive;
        std::function<void()> step;
    };
    // At default priority, not idle priority, so redraws cannot hold the step back. The last
    // argument frees Pending whether or not the step ran.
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
    page_.reset();
    if (!window_) return;
    // Disconnected before the destroy, so on_hidden and on_destroy do not run on an object being
    // torn down; the two lines after it do on_destroy's work instead.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    state_->set_alive(false);
}

void MainWindow::load(const std::string& url) {
    if (!window_) return;
    state_->set_url(url);
    if (page_) {
        pending_url_.clear();
        page_->load(url);
        return;
    }
    // The newest address wins: load(a) and then load(b) before the view exists loads only b.
    pending_url_ = url;
    request_view();
}

void MainWindow::show() {
    if (!window_) return;
    // After a failure the flag is false again, so this retries with the address still pending, or
    // the definition's if none was asked for.
    if (!view_requested_) load(pending_url_.empty() ? settings_.definition.url : pending_url_);
    present();
}

// Brings the window to the front with the time of the user's action: the event being handled
// (a menu choice), else the X server's time now. Window managers that prevent focus stealing
// raise a window presented without a time only as "ready". A second launch's token goes first.
void MainWindow::present() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!activation_token_.empty()) {
        // Visibility has to be read before the present below shows the window.
        if (!gtk_widget_get_visible(window_)) activate_after_first_frame(window_, activation_token_);
        gtk_window_set_startup_id(window, activation_token_.c_str());
        activation_token_.clear();
    }
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    // A window never shown has no GdkWindow yet, and the server time query needs one.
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
    // A hidden window stays hidden: only its page is given the focus.
    if (gtk_widget_get_visible(window_)) present();
    if (page_) page_->focus();
}

void MainWindow::show_failure(const std::string& text) {
    if (!window_ || page_) return;
    if (GtkWidget* shown = gtk_bin_get_child(GTK_BIN(window_))) {
        // A second failure replaces the first one's text; a child that is no label is left alone.
        if (GTK_IS_LABEL(shown)) gtk_label_set_text(GTK_LABEL(shown), text.c_str());
        return;
    }
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_container_add(GTK_CONTAINER(window_), label);
    gtk_widget_show(label);
}

void MainWindow::set_taskbar_entry(bool shown) {
    if (window_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), shown ? FALSE : TRUE);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // TRUE stops GTK's default handling, which destroys the window. With no callback, or no veto,
    // the destroy goes ahead and on_destroy runs.
    return window->settings_.close_requested && window->settings_.close_requested() ? TRUE : FALSE;
}

void MainWindow::on_shown(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->settings_.shown_changed) window->settings_.shown_changed(true);
}

void MainWindow::on_hidden(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->settings_.shown_changed) window->settings_.shown_changed(false);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Keeps later calls and the destructor away from the destroyed widget.
    window->window_ = nullptr;
    window->state_->set_alive(false);
}

}  // namespace corvane::gtk
