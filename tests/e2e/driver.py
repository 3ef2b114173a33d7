"""Runs the end-to-end checks one after the other and reports each.

Started by tests/e2e/run inside a virtual display and a private D-Bus session:
    driver.py BUILD-FOLDER [CHECK-NAME...]
Exits 0 when every check passed.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import check_access  # noqa: E402
import check_activation  # noqa: E402
import check_bridge  # noqa: E402
import check_close  # noqa: E402
import check_connection_games_hours  # noqa: E402
import check_i18n  # noqa: E402
import check_port  # noqa: E402
import check_processor  # noqa: E402
import check_policy  # noqa: E402
import check_release  # noqa: E402
import check_routing  # noqa: E402
import check_sandbox  # noqa: E402
import check_second_launch  # noqa: E402
import check_setup_job  # noqa: E402
import check_style  # noqa: E402
import check_systemd  # noqa: E402
import check_tray  # noqa: E402
import check_tray_host  # noqa: E402
import xwindow  # noqa: E402
from harness import (  # noqa: E402
    Case, CheckFailed, open_session, port_in_use, report, run_case, stop_on_signals, stopping, wait_until,
    wanted_checks)

WINDOWS_GONE_LIMIT_S = 2

CHECKS = [
    *check_routing.CHECKS,
    *check_bridge.CHECKS,
    *check_sandbox.CHECKS,
    *check_second_launch.CHECKS,
    *check_activation.CHECKS,
    *check_tray.CHECKS,
    *check_tray_host.CHECKS,
    *check_policy.CHECKS,
    *check_connection_games_hours.CHECKS,
    *check_close.CHECKS,
    *check_port.CHECKS,
    *check_release.CHECKS,
    *check_setup_job.CHECKS,
    *check_access.CHECKS,
    *check_systemd.CHECKS,
    *check_processor.CHECKS,
    *check_i18n.CHECKS,
    *check_style.CHECKS,
]


def preconditions(session):
    problems = []
    for path in (session.app, session.devengine):
        if not os.access(path, os.X_OK):
            problems.append(f"missing {path} (build it first)")
    resources = session.app.parent.parent / "Resources" / "resources"
    for name in ("node-setup.sh", "engine.tar.gz"):
        if not (resources / name).is_file():
            problems.append(f"missing {resources / name} (the bundle target builds it)")
    try:
        wait_until("port 8765 free (is another engine or e2e run active?)", lambda: not port_in_use(), 10, 0.5)
    except CheckFailed as failure:
        problems.append(str(failure))
    return problems


def run_check(session, check):
    def windows_left():
        try:  # the display server takes a window away once it has read its client's disconnection
            wait_until("no window left on screen", lambda: not xwindow.any_visible_windows(), WINDOWS_GONE_LIMIT_S, 0.1)
        except CheckFailed:
            return "windows left on screen: " + "; ".join(xwindow.owner(w) for w in xwindow.any_visible_windows())
        return None

    return run_case(Case(session, check.__name__), check, verify=windows_left)


def wait_for_display(limit_s=15):
    """The virtual display may still be starting when the first check launches the app, which then
    cannot open it: wait until a client can connect (bounded)."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if subprocess.run(["xdpyinfo"], capture_output=True, timeout=5).returncode == 0:
            return True
        time.sleep(0.2)
    return False


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    stop_on_signals()
    session = open_session(sys.argv[1], "%Y%m%d-%H%M%S")

    wanted = wanted_checks(c.__name__ for c in CHECKS)
    if wanted is None:
        return 2
    problems = preconditions(session)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2

    if not wait_for_display():
        print(f"e2e: the display {os.environ.get('DISPLAY')} does not take connections", file=sys.stderr)
        return 2
    results = []
    with stopping(session, results, "e2e"):
        session.start_watcher()
        for check in CHECKS:
            if not wanted or check.__name__ in wanted:
                results.append(run_check(session, check))
    return report(session, results)


if __name__ == "__main__":
    sys.exit(main())
