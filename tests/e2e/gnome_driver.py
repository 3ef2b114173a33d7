"""Runs the GNOME Shell checks: one headless shell per configuration, its checks one after the other.

Started by tests/e2e/run-gnome:
    gnome_driver.py BUILD-FOLDER [CHECK-NAME...]
Exits 0 when every check passed, 2 when the machine lacks what the checks need.
"""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import check_gnome  # noqa: E402
import gnome_session  # noqa: E402
from harness import (  # noqa: E402
    CheckFailed, open_session, report, run_case, stop_on_signals, stopping, wait_until, wanted_checks)

# (name, with the AppIndicator extension, checks). Each configuration starts one shell.
CONFIGURATIONS = [
    ("GNOME Shell with the AppIndicator extension", True, check_gnome.WITH_TRAY),
    ("GNOME Shell without a tray host", False, check_gnome.WITHOUT_TRAY),
]
WINDOWS_GONE_LIMIT_S = 5


def run_check(session, gnome, check):
    def prepare():
        gnome.leave_overview()
        gnome.clear_notifications()

    def left_behind():
        if not gnome.shell_alive():
            return "the shell or its buses ended during the check"
        try:  # the shell takes a window away shortly after its process has ended
            wait_until("no window left on screen", lambda: not [w for w in gnome.windows() if not w["hidden"]],
                       WINDOWS_GONE_LIMIT_S, 0.2)
        except CheckFailed:
            return f"windows left on screen: {gnome.windows()}"
        return None

    case = gnome_session.GnomeCase(session, check.__name__, gnome)
    return run_case(case, check, prepare=prepare, verify=left_behind, logs=f"{case.root} and {gnome.root}")


def run_configuration(session, number, title, tray, checks):
    gnome = gnome_session.GnomeSession(session.work / f"gnome-{number}", tray, launcher_program=session.app)
    results = []
    try:
        try:
            gnome.start()
        except CheckFailed as failure:
            print(f"[FAIL] {title}: the shell did not start: {failure}\n       logs: {gnome.root}", flush=True)
            return [False]
        print(f"--- {title}: started in {gnome.start_seconds:.1f} s", flush=True)
        for check in checks:
            results.append(run_check(session, gnome, check))
            if not gnome.shell_alive():
                print(f"[FAIL] {title}: the shell ended; its remaining checks do not run", flush=True)
                results.append(False)
                break
    finally:
        gnome.stop()
    return results


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    stop_on_signals()
    missing = gnome_session.missing_tools()
    if missing:
        print(f"e2e GNOME: missing {missing} (scripts/setup installs {gnome_session.PACKAGES})", file=sys.stderr)
        return 2
    session = open_session(sys.argv[1], "gnome-%Y%m%d-%H%M%S")
    if not os.access(session.app, os.X_OK):
        print(f"missing {session.app} (build it first)", file=sys.stderr)
        return 2

    wanted = wanted_checks(c.__name__ for _, _, checks in CONFIGURATIONS for c in checks)
    if wanted is None:
        return 2
    results = []
    started = time.monotonic()
    with stopping(session, results, "e2e GNOME"):
        for number, (title, tray, checks) in enumerate(CONFIGURATIONS, 1):
            chosen = [c for c in checks if not wanted or c.__name__ in wanted]
            if chosen:
                results += run_configuration(session, number, title, tray, chosen)
    return report(session, results, "GNOME checks", time.monotonic() - started)


if __name__ == "__main__":
    sys.exit(main())
