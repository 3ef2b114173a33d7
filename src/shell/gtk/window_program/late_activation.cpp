/*
 * Repeats a window's activation on Wayland after its first frame. activate_after_first_frame
 * listens to the frame clock, on_painted swaps that for a timer, and on_due presents the window
 * with the token if it is visible, then frees the state the steps passed along.
 */
#include "shell/gtk/window_program/late_activation.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace corvane::gtk {

namespace {

struct LateActivation {
    GtkWidget* window;  // a reference of its own, so a window destroyed meanwhile is still safe to ask
    GdkFrameClock* clock;
    std::string token;
    gulong painted = 0;
};

void finish(LateActivation* late) {
    g_object_unref(late->window);
    delete late;
}

gboolean on_due(gpointer data) {
    auto* late = static_cast<LateActivation*>(data);
    if (gtk_widget_get_visible(late->window)) {  // not hidden again, nor destroyed, meanwhile
        gtk_window_set_startup_id(GTK_WINDOW(late->window), late->token.c_str());
        gtk_window_present_with_time(GTK_WINDOW(late->window), GDK_CURRENT_TIME);
    }
    finish(late);
    return G_SOURCE_REMOVE;
}

void on_painted(GdkFrameClock* clock, gpointer data) {
    auto* late = static_cast<LateActivation*>(data);
    // Without this each later frame would start another timer on late, which the first timer
    // frees.
    g_signal_handler_disconnect(clock, late->painted);
    g_timeout_add(LATE_ACTIVATION_DELAY_MS, on_due, late);
}

}  // namespace

void activate_after_first_frame(GtkWidget* window, const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window))) return;
    // The frame clock comes with the GdkWindow, which a widget has only once realized.
    gtk_widget_realize(window);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) return;
    auto* late = new LateActivation{GTK_WIDGET(g_object_ref(window)), clock, token};
    late->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(on_painted), late);
#else
    (void)window;
    (void)token;
#endif
}

}  // namespace corvane::gtk
