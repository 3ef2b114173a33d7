#pragma once
// A window shown from hidden with an activation token asks for the focus again once it has drawn
// its first frame. On Wayland the request goes out with the show, before the compositor has mapped
// the window, and GNOME 43's compositor drops an activation for a window it has not mapped yet: on
// a loaded machine the window then shows without the focus. Main thread.
#include <gtk/gtk.h>

#include <string>

namespace corvane::gtk {

// How long after its first frame the window asks again: time for the compositor to map it.
inline constexpr guint LATE_ACTIVATION_DELAY_MS = 300;

// Does nothing off Wayland, where the token is read when the window maps.
void activate_after_first_frame(GtkWidget* window, const std::string& token);

}  // namespace corvane::gtk
