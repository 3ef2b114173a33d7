"""A window hidden for a while lets its web side go: WebKit's web and network processes end, and
the tray's Open makes them again and shows the page. Never while a setup run goes on, nor within
the same while after it ended. The app's wait is shortened for the check."""

import os
import time

from check_setup_job import choose_text_and_install, setup_log
from harness import wait_until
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
    """The names of the app's child processes that are WebKit's (cut to 15 characters, as the
    kernel keeps them)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        if parent == app.pid and name.startswith("WebKit"):
            found.append(name)
    return sorted(found)


def both_running(app):
    names = web_processes(app)
    return "WebKitWebProces" in names and "WebKitNetworkPr" in names


def hidden_window_lets_its_web_side_go(case):
    app = case.start_app(env=ENV)
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "shown")
    wait_until("WebKit's web and network processes", lambda: both_running(app), 10)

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


CHECKS = [hidden_window_lets_its_web_side_go, nothing_is_released_during_an_install]
