#pragma once
// The desktop's light or dark preference, followed by the window and its page. Main thread.
//
// The freedesktop Settings portal says it (org.freedesktop.appearance, color-scheme) and signals
// each change. The preference becomes GTK's dark-theme choice for this program, which the header
// bar follows and from which WebKit tells the page `prefers-color-scheme`. Without a portal, or
// with no preference, GTK's own setting holds (its settings file, XSETTINGS, GTK_THEME).
#include <gio/gio.h>

#include <memory>

namespace corvane::gtk {

enum class ColorScheme { NoPreference, Dark, Light };

// The portal's value: a uint32, 1 dark and 2 light, inside up to two variants (the older Read
// wraps it once more). Anything else is no preference.
ColorScheme color_scheme_of(GVariant* value);

// Sets GTK's dark-theme choice for this program; no preference gives GTK's own setting back.
void apply_color_scheme(ColorScheme scheme);

class DesktopStyle {
public:
    // Starts following the portal: every D-Bus step is asynchronous and each answer is awaited
    // within a bound, so the main thread never waits. A portal that starts later is read then.
    static std::unique_ptr<DesktopStyle> follow();
    ~DesktopStyle();
    DesktopStyle(const DesktopStyle&) = delete;
    DesktopStyle& operator=(const DesktopStyle&) = delete;

    struct Watch;

private:
    DesktopStyle() = default;
    std::shared_ptr<Watch> watch_;
};

}  // namespace corvane::gtk
