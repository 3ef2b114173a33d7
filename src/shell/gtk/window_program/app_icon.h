#pragma once
// The icon every window of this program carries, for its title bar and its taskbar entry. Main
// thread, before the first window is made.
#include <optional>
#include <string>

namespace corvane::gtk {

// The installed icon theme's icon of that name (an installed app's launcher uses it too), else the
// bundle's own pictures in resources/icons, so a run from the build folder shows it as well.
// Answers false when neither is there.
bool set_default_window_icon(const std::string& icon_name, const std::optional<std::string>& resources);

}  // namespace corvane::gtk
