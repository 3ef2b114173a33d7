"""A second launch brings the running copy's window to the front under a real window manager
(openbox), which keeps windows from taking the focus unless the user just asked for them: with
the desktop's startup id of the launch, and without one (the X server's time then)."""

import os
import subprocess
import time

import xwindow
from harness import CheckFailed, wait_until

WINDOW_LIMIT_S = 15
ACTIVE_LIMIT_S = 5
HANDOVER_LIMIT_S = 10

OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Other")
window.set_default_size(300, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def active_window_name():
    done = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True, timeout=10)
    return done.stdout.strip()


def activate(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                           text=True, timeout=10).stdout.split()
    if not found:
        raise CheckFailed(f"no window named {name}")
    subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], capture_output=True, timeout=10)
    wait_until(f"{name} active", lambda: active_window_name() == name, ACTIVE_LIMIT_S)


def second_launch_brings_the_window_to_the_front(case):
    if not os.access("/usr/bin/openbox", os.X_OK):
        raise CheckFailed("openbox is not installed (scripts/setup installs it)")
    case.spawn(["openbox", "--sm-disable"], "openbox")
    time.sleep(1)
    app = case.start_app()
    case.window_of(app, WINDOW_LIMIT_S)
    case.spawn(["/usr/bin/python3", "-c", OTHER_WINDOW], "other")
    wait_until("the other window shows", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Other$"], capture_output=True, timeout=10).stdout, 10)

    launches = {"with a startup id": {"DESKTOP_STARTUP_ID": f"corvane-check_TIME{int(time.time())}"},
                "without one": {}}
    for label, extra in launches.items():
        activate("Other")
        env = {k: v for k, v in case.environment().items() if k != "DESKTOP_STARTUP_ID"}
        env.update(extra)
        second = subprocess.run([str(case.session.app)], env=env, cwd=case.root, capture_output=True,
                                timeout=HANDOVER_LIMIT_S)
        assert second.returncode == 0, f"{label}: the second launch ended with {second.returncode}"
        try:
            wait_until(f"the window active after a second launch {label}",
                       lambda: active_window_name() == xwindow.WINDOW_TITLE, ACTIVE_LIMIT_S)
        except CheckFailed as failure:
            raise CheckFailed(f"{failure}; the active window is {active_window_name()!r}")
        case.note(f"second launch {label}: the window is active")
    app.terminate()


CHECKS = [second_launch_brings_the_window_to_the_front]
