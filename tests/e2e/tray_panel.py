"""A real StatusNotifier host for the tray checks: xfce4-panel, a panel of its own along the top of
the screen with a tray at its right end, under the check's HOME. Also the contrast of what the
panel draws, measured from screenshots.

The panel reads its settings through xfconfd, which is started here with the check's HOME before
the panel, so the bus does not start one of its own that reads another HOME.
"""

import os
import signal
import subprocess
from pathlib import Path

import tray_bus
from harness import CheckFailed, wait_until

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
PANEL_ROWS = 32
START_LIMIT_S = 15
STOP_LIMIT_S = 5

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array"><value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{dark}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="{rows}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/><value type="int" value="2"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/><property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
"""


def missing_tools():
    return [tool for tool in ("/usr/bin/xfce4-panel", XFCONFD) if not os.access(tool, os.X_OK)]


class Panel:
    """xfce4-panel for one check. The session's stand-in watcher is stopped while it runs, so the
    panel owns the StatusNotifierWatcher name itself, as on a desktop."""

    def __init__(self, case, dark):
        missing = missing_tools()
        if missing:
            raise CheckFailed(f"xfce4-panel is not installed (scripts/setup installs it): {missing}")
        self.case = case
        self.process = None
        folder = case.home / ".config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "xfce4-panel.xml").write_text(PANEL_XML.format(dark="true" if dark else "false", rows=PANEL_ROWS))
        case.pause_session_watcher()
        settings = case.spawn([XFCONFD], "xfconfd")
        wait_until("xfconfd on the bus", lambda: tray_bus.owner_pid("org.xfce.Xfconf") == settings.pid, START_LIMIT_S)

    def start(self):
        self.process = self.case.spawn(["xfce4-panel", "--disable-wm-check"], "panel")
        # The tray plugin may run in a helper process of the panel's, which then owns the name.
        wait_until("the panel's StatusNotifierWatcher on the bus",
                   lambda: tray_bus.owner_pid(tray_bus.WATCHER_NAME) is not None, START_LIMIT_S, 0.05)
        return self

    def crash(self):
        """Ends the panel and its helpers at once, as a crash would."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(STOP_LIMIT_S)
        wait_until("the panel's watcher gone from the bus", lambda: tray_bus.owner_pid(tray_bus.WATCHER_NAME) is None,
                   STOP_LIMIT_S, 0.05)


# ---- contrast -------------------------------------------------------------------------------


def panel_strip(screenshot, out):
    """The panel's rows of a screenshot of the whole screen."""
    subprocess.run(["convert", str(screenshot), "-crop", f"x{PANEL_ROWS}+0+0", "+repage", str(out)], check=True,
                   timeout=10)
    return out


def _rgb_pixels(picture):
    done = subprocess.run(["identify", "-format", "%w %h", str(picture)], capture_output=True, text=True, check=True,
                          timeout=10)
    width, height = (int(v) for v in done.stdout.split())
    raw = subprocess.run(["convert", str(picture), "-alpha", "off", "-depth", "8", "rgb:-"], capture_output=True,
                         check=True, timeout=10).stdout
    return width, height, [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def _luminance(rgb):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_ratio(a, b):
    """The WCAG contrast ratio of two colours, from 1 (none) to 21."""
    light, dark = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class IconContrast:
    """What the item added to the panel: the pixels that differ between the panel without it and
    with it, each against the panel's colour at that place."""

    def __init__(self, before, after):
        width, height, old = _rgb_pixels(before)
        width_after, height_after, new = _rgb_pixels(after)
        if (width, height) != (width_after, height_after):
            raise CheckFailed("the two panel pictures differ in size")
        self.panel = max(set(old), key=old.count)
        self.ratios = sorted((contrast_ratio(o, n) for o, n in zip(old, new) if o != n), reverse=True)

    @property
    def pixels(self):
        return len(self.ratios)

    def pixels_at_least(self, ratio):
        return sum(1 for r in self.ratios if r >= ratio)

    def best(self):
        return self.ratios[0] if self.ratios else 1.0

    def describe(self):
        return (f"panel rgb{self.panel}; the icon changed {self.pixels} pixels, {self.pixels_at_least(3)} of them at a "
                f"contrast of 3:1 or more, {self.pixels_at_least(4.5)} at 4.5:1 or more; best {self.best():.1f}:1")


def save(picture, path):
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_bytes(Path(picture).read_bytes())
