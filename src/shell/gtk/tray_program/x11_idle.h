#pragma once
// The time since the last keyboard or mouse input on an X11 display, from the MIT-SCREEN-SAVER
// extension. Kept apart: X11's headers define names (None, Status) that clash with ours.
#include <cstdint>
#include <optional>

namespace corvane::gtk {

// Milliseconds; nothing when the display is not X11 or lacks the extension. One X round trip.
std::optional<std::uint64_t> x11_idle_ms();

}  // namespace corvane::gtk
