"""The desktop's own style and the app's icon on the real window: the page turns dark and light as a
stand-in freedesktop Settings portal says and signals; without a portal, GTK's own setting holds.
The window carries the app's icon from the bundle (no icon theme has it in a check's HOME) and the
window class its launcher names."""

import re
import subprocess

import xwindow
from harness import CheckFailed, wait_until
from portal_bus import SettingsPortal

SHOW_LIMIT_S = 10
STYLE_LIMIT_S = 6
NO_PREFERENCE, DARK, LIGHT = 0, 1, 2
BUNDLE_ICON_SIZES = {48, 128, 256}
APP_ID = "app.corvane.engine"  # names the installed launcher and icon
RED = 0xFFFF0000  # opaque red, as _NET_WM_ICON holds it (ARGB)
HEADER_BAR_ROWS = (4, 36)  # inside GTK's header bar at the window's top
PAGE_ROWS = (120, 400)  # the page below it


def brightness(picture, rows=None):
    """The picture's mean brightness, 0 black to 1 white; of the rows (first, last) only if given."""
    crop = ["-crop", f"x{rows[1] - rows[0]}+0+{rows[0]}", "+repage"] if rows else []
    done = subprocess.run(["convert", str(picture), *crop, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True, timeout=10)
    return float(done.stdout.strip())


def wait_style(case, window, dark, label):
    """Waits until the page in the window is dark (mostly near black) or light; keeps its picture."""
    probe = case.root / "style.png"

    def reached():
        level = brightness(xwindow.screenshot(probe, window))
        return level < 0.2 if dark else level > 0.8

    try:
        wait_until(f"the page {'dark' if dark else 'light'} ({label})", reached, STYLE_LIMIT_S, 0.3)
    finally:
        case.keep(probe, label)


def started(case, env=None):
    app = case.start_app(env=env)
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "painted")
    return app, window


def xprop(window, *args):
    done = subprocess.run(["xprop", "-id", str(window), *args], capture_output=True, text=True, timeout=10)
    return done.stdout.strip()


def window_icons(window):
    """The pictures of the window's _NET_WM_ICON: (width, height, ARGB pixels) each."""
    text = xprop(window, "-len", "4000000", "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    numbers = [int(n) for n in re.findall(r"\d+", text.partition("=")[2])]
    pictures = []
    while len(numbers) >= 2:
        width, height = numbers[:2]
        pixels = numbers[2:2 + width * height]
        if not width or len(pixels) < width * height:
            break
        pictures.append((width, height, pixels))
        numbers = numbers[2 + width * height:]
    return pictures


def launcher_window_class(case):
    """The StartupWMClass the installed launcher carries, as the bundle's install.sh writes it."""
    installer = case.session.app.parents[1] / "Resources" / "install.sh"
    found = re.search(r"^WINDOW_CLASS=(\S+)$", installer.read_text(), re.M)
    assert found, "install.sh names no window class"
    return found.group(1)


def window_follows_the_settings_portal(case):
    portal = SettingsPortal(case, DARK)
    app, window = started(case)
    wait_style(case, window, True, "dark-at-start")
    assert "ReadOne" in portal.calls(), f"the portal was asked {portal.calls()}"
    steps = [(LIGHT, False, "light-signalled"), (DARK, True, "dark-signalled"),
             (NO_PREFERENCE, False, "no-preference-gtk-default")]  # GTK's own: Adwaita, light
    for scheme, dark, label in steps:
        portal.set_color_scheme(scheme)
        wait_style(case, window, dark, label)
    assert app.poll() is None, "the app ended"

    # The icon, from the bundle's pictures, and the class the launcher matches the window by.
    pictures = window_icons(window)
    sizes = {(width, height) for width, height, _ in pictures}
    assert sizes == {(size, size) for size in BUNDLE_ICON_SIZES}, f"the window's icons are {sizes or 'none'}"
    assert all(any(pixel >> 24 for pixel in argb) for _, _, argb in pictures), "an icon is blank"
    classes = re.findall(r'"([^"]*)"', xprop(window, "WM_CLASS"))
    assert len(classes) == 2 and classes[1] == launcher_window_class(case), \
        f"WM_CLASS is {classes}, the launcher's StartupWMClass {launcher_window_class(case)}"


def gtk_setting_without_portal_then_an_older_portal(case):
    """No portal: GTK's own settings file says dark. An older portal (Read only, no ReadOne) that
    starts later says light and wins; once it is gone, GTK's own setting holds again. The icon
    installed in the user's icon theme (here a red square) wins over the bundle's."""
    settings = case.home / ".config" / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=true\n")
    installed = case.home / ".local" / "share" / "icons" / "hicolor" / "48x48" / "apps" / f"{APP_ID}.png"
    installed.parent.mkdir(parents=True)
    subprocess.run(["convert", "-size", "48x48", "xc:#ff0000", str(installed)], check=True, timeout=10)
    app, window = started(case)
    wait_style(case, window, True, "gtk-setting-dark")
    pictures = window_icons(window)
    assert pictures and all(set(argb) == {RED} for _, _, argb in pictures), \
        f"the window's icons are not the installed one: {[(w, h) for w, h, _ in pictures]}"

    portal = SettingsPortal(case, LIGHT, older=True)
    wait_style(case, window, False, "older-portal-light")
    calls = portal.calls()
    if "Read" not in calls:
        raise CheckFailed(f"the older portal was asked {calls}, never Read")
    portal.process.terminate()
    portal.process.wait(5)
    wait_style(case, window, True, "portal-gone-gtk-setting")
    assert app.poll() is None, "the app ended"


def gnome_header_bar_matches_the_page(case):
    """On GNOME the window draws its own header bar: it turns dark and light with the page. (GTK
    draws it on the bare display too, so this runs without GNOME Shell.)"""
    portal = SettingsPortal(case, DARK)
    app, window = started(case, env={"XDG_CURRENT_DESKTOP": "GNOME"})
    for scheme, dark, label in [(DARK, True, "gnome-dark"), (LIGHT, False, "gnome-light")]:
        portal.set_color_scheme(scheme)
        wait_style(case, window, dark, label)
        picture = case.root / "style.png"
        bar, page = brightness(picture, HEADER_BAR_ROWS), brightness(picture, PAGE_ROWS)
        case.note(f"{label}: header bar {bar:.2f}, page {page:.2f}")
        if (bar < 0.5) != dark or (page < 0.5) != dark:
            raise CheckFailed(f"{label}: the header bar's brightness is {bar:.2f}, the page's {page:.2f}")


def high_contrast_theme_asks_for_more_contrast(case):
    """GTK's high-contrast theme (GNOME's "High Contrast" switch) makes WebKit tell the page
    `prefers-contrast: more`: the light page's background goes from #f6f6f7 to white."""
    app = case.start_app(env={"GTK_THEME": "HighContrast"})
    window = case.window_of(app, SHOW_LIMIT_S)
    probe = case.root / "contrast.png"

    def drawn_in_more_contrast():  # drawn: a web view that has not painted yet is white as well
        xwindow.screenshot(probe, window)
        return xwindow.pixel(probe, 40, 500) == (255, 255, 255) and xwindow.colour_count(probe) > 20

    wait_until("the page drawn in more contrast", drawn_in_more_contrast, SHOW_LIMIT_S, 0.3)
    case.keep(probe, "high-contrast")


def gnome_shell_header_bar_and_page_follow_the_portal(case):
    """The same on a real GNOME Shell (Wayland): the window's header bar and its page turn dark and
    light together as the portal signals. (Run by run-gnome.) The window is larger than the
    shell's screen, so it fills everything below the top bar: its header bar is the strip just below."""
    from gnome_session import TOP_BAR_ROWS

    portal = SettingsPortal(case, LIGHT)
    app = case.start_app(env={"XDG_CURRENT_DESKTOP": "GNOME"})
    wait_until("the app's window on GNOME", lambda: [w for w in case.gnome.windows_of(app.pid) if not w["hidden"]],
               30, 0.3)
    case.gnome.eval("imports.ui.main.overview.hide()")
    case.gnome.clear_notifications()  # a banner would cover the header bar
    picture = case.root / "gnome-style.png"
    below_top_bar = TOP_BAR_ROWS
    bar_rows, page_rows = (below_top_bar + 4, below_top_bar + 36), (below_top_bar + 150, below_top_bar + 450)

    def looks(dark):
        case.gnome.screenshot(picture)
        bar, page = brightness(picture, bar_rows), brightness(picture, page_rows)
        return (bar < 0.5) == dark and (page < 0.5) == dark and (page < 0.2 or page > 0.8)

    for scheme, dark, label in [(LIGHT, False, "gnome-shell-light"), (DARK, True, "gnome-shell-dark"),
                                (LIGHT, False, "gnome-shell-light-again")]:
        portal.set_color_scheme(scheme)
        try:
            wait_until(f"the header bar and the page {'dark' if dark else 'light'}", lambda: looks(dark), 20, 0.5)
        finally:
            case.keep(picture, label)


CHECKS = [window_follows_the_settings_portal, gtk_setting_without_portal_then_an_older_portal,
          gnome_header_bar_matches_the_page, high_contrast_theme_asks_for_more_contrast]
