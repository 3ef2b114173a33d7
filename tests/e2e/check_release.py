"""A window hidden for a while lets its web side go: WebKit's web and network processes end, and
the tray's Open makes them again and shows the page where the user left it. Never while a setup
run goes on, nor within the same while after it ended. The app's wait is shortened for the check."""

import os
import re
import signal
import time

from check_setup_job import choose_text_and_install, setup_log
from check_tray import wait_status
from harness import wait_until
import processes
import xwindow

RELEASE_MS = 4000
ENV = {"CORVANE_WINDOW_RELEASE_MS": str(RELEASE_MS)}
SHOW_LIMIT_S = 6
CHECK_LIMIT_S = 20
GONE_LIMIT_S = RELEASE_MS / 1000 + 10
HELD_S = 3 * RELEASE_MS / 1000

# Holds "install" back until $HOME/install-release exists (at most 120 s), then fails it: the
# check needs a run that lasts, not an installed engine.
WRAPPER = r"""#!/bin/bash
if [ "$1" = install ]; then
    : >"$HOME/install-started"
    for _ in $(seq 1200); do [ -e "$HOME/install-release" ] && break; sleep 0.1; done
    echo "held install let go" >&2
    exit 1
fi
exec /bin/bash "$(dirname "$0")/node-setup.real.sh" "$@"
"""


def web_processes(app):
    """The names of the processes under the app that show its window: the window program and
    WebKit's processes it started (names cut to 15 characters, as the kernel keeps them)."""
    under = processes.descendants(app.pid)
    return processes.named(under, "WebKit") + processes.named(under, "corvane-window")


def both_running(app):
    names = web_processes(app)
    return "WebKitWebProces" in names and "WebKitNetworkPr" in names


def hidden_window_lets_its_web_side_go(case):
    # A window manager, as on a desktop: it frames the window and places new ones.
    case.spawn(["openbox", "--sm-disable"], "openbox")
    time.sleep(1)
    app = case.start_app(env=ENV)
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "shown")
    wait_until("WebKit's web and network processes", lambda: both_running(app), 10)
    xwindow.move(window, 120, 60)
    left_at = wait_until("the window moved", lambda: xwindow.geometry(window)[0] > 100 and xwindow.geometry(window), 3)

    xwindow.request_close(window)
    wait_until("the window hiding", lambda: not xwindow.visible_windows(app.pid), 3)
    hidden = time.monotonic()
    time.sleep(1)
    assert both_running(app), f"released before the grace: {web_processes(app)}"
    wait_until("WebKit's processes ending", lambda: not web_processes(app), GONE_LIMIT_S)
    case.note(f"web processes gone {time.monotonic() - hidden:.1f} s after hiding (grace {RELEASE_MS} ms)")
    assert app.poll() is None, f"the app ended with {app.returncode}"

    case.tray_item(app, 5).click("Open Corvane")
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "opened-after-release")
    assert both_running(app), f"no web processes after the Open: {web_processes(app)}"
    assert xwindow.geometry(window) == left_at, \
        f"the window came back at {xwindow.geometry(window)}, the user left it at {left_at}"


def nothing_is_released_during_an_install(case):
    app = case.start_app(app=case.bundle_with_wrapped_script(WRAPPER), env=ENV)
    window = case.window_of(app, SHOW_LIMIT_S)
    wait_until("the requirements check ending", lambda: "[check] summary: done" in setup_log(case), CHECK_LIMIT_S)
    time.sleep(1)
    case.wait_painted(window, "checked")
    choose_text_and_install(window)
    wait_until("the install starting", (case.home / "install-started").exists, 10)

    xwindow.request_close(window)
    wait_until("the window hiding", lambda: not xwindow.visible_windows(app.pid), 3)
    time.sleep(HELD_S)
    assert both_running(app), f"released during the install: {web_processes(app)}"

    # The run ends in the hidden window; the release waits as long again after its end.
    (case.home / "install-release").touch()
    ended = time.monotonic()
    wait_until("WebKit's processes ending after the install", lambda: not web_processes(app), GONE_LIMIT_S)
    waited = time.monotonic() - ended
    assert waited >= RELEASE_MS / 1000 - 0.5, f"released {waited:.1f} s after the install ended"

    case.tray_item(app, 5).click("Open Corvane")
    case.wait_painted(case.window_of(app, SHOW_LIMIT_S), "opened-after-install")


def a_killed_window_process_leaves_the_tray_running(case):
    """The window's process crashes: the tray item, its menu and the engine's status go on, and
    the tray's Open shows the window again with its page."""
    engine = case.start_engine()
    app = case.start_app()
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "shown")
    item = case.tray_item(app, 5)
    wait_status(item, "Corvane: ready", "the engine answering")

    for pid in processes.window_processes(app.pid):
        os.kill(pid, signal.SIGKILL)
    wait_until("the window gone", lambda: not xwindow.visible_windows(app.pid), 5)
    wait_until("the window's processes ending", lambda: not processes.window_processes(app.pid), 5)
    assert app.poll() is None, f"the app ended with {app.returncode}"

    engine.job("write_long_titles", 60)
    busy = wait_status(item, re.compile(r"^Corvane: write long titles \u00b7 \d{1,2}%$"), "the status after the crash")
    case.note(f"status after the crash: {busy}")
    item.click("Open Corvane")
    case.wait_painted(case.window_of(app, SHOW_LIMIT_S), "opened-after-crash")
    assert both_running(app), f"no web processes after the Open: {web_processes(app)}"


CHECKS = [
    hidden_window_lets_its_web_side_go,
    nothing_is_released_during_an_install,
    a_killed_window_process_leaves_the_tray_running,
]
