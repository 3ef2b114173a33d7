"""Runs the GNOME Shell checks: one headless shell per configuration, its checks one after the other.

Started by tests/e2e/run-gnome:
    gnome_driver.py BUILD-FOLDER [CHECK-NAME...]
Exits 0 when every check passed, 2 when the machine lacks what the checks need.
"""

import os
import signal
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import check_gnome  # noqa: E402
import gnome_session  # noqa: E402
from harness import CheckFailed, CheckSkipped, Session, wait_until  # noqa: E402

# (name, with the AppIndicator extension, checks). Each configuration starts one shell.
CONFIGURATIONS = [
    ("GNOME Shell with the AppIndicator extension", True, check_gnome.WITH_TRAY),
    ("GNOME Shell without a tray host", False, check_gnome.WITHOUT_TRAY),
]
WINDOWS_GONE_LIMIT_S = 5


class Stopped(Exception):
    pass


def _stop(signum, _frame):
    raise Stopped(f"stopped by signal {signum}")


def run_check(session, gnome, check):
    name = check.__name__
    case = gnome_session.GnomeCase(session, name, gnome)
    started = time.monotonic()
    try:
        gnome.leave_overview()
        gnome.clear_notifications()
        check(case)
        outcome, detail = "pass", ""
    except AssertionError as failure:
        outcome, detail = "FAIL", str(failure) or traceback.format_exc()
    except CheckSkipped as reason:
        outcome, detail = "skip", str(reason)
    except Stopped:
        case.cleanup()
        raise
    except Exception:  # a fault of the driver itself is reported, not hidden
        outcome, detail = "FAIL", traceback.format_exc()
    try:
        case.cleanup()
    except CheckFailed as failure:
        if outcome == "pass":
            outcome, detail = "FAIL", f"cleanup: {failure}"
    if outcome != "FAIL":
        if not gnome.shell_alive():
            outcome, detail = "FAIL", "the shell or its buses ended during the check"
        else:
            try:  # the shell takes a window away shortly after its process has ended
                wait_until("no window left on screen", lambda: not [w for w in gnome.windows() if not w["hidden"]],
                           WINDOWS_GONE_LIMIT_S, 0.2)
            except CheckFailed:
                outcome, detail = "FAIL", f"windows left on screen: {gnome.windows()}"
    print(f"[{outcome}] {name} ({time.monotonic() - started:.1f} s)", flush=True)
    for line in case.notes:
        print(f"       {line}", flush=True)
    if detail:
        print("       " + detail.strip().replace("\n", "\n       "), flush=True)
        print(f"       logs: {case.root} and {gnome.root}", flush=True)
    return outcome != "FAIL"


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
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    missing = gnome_session.missing_tools()
    if missing:
        print(f"e2e GNOME: missing {missing} (scripts/setup installs {gnome_session.PACKAGES})", file=sys.stderr)
        return 2
    out_dir = Path(os.environ.get("CORVANE_E2E_OUT", "/tmp/corvane-e2e")) / time.strftime("gnome-%Y%m%d-%H%M%S")
    out_dir.mkdir(parents=True, exist_ok=True)
    session = Session(sys.argv[1], out_dir)
    if not os.access(session.app, os.X_OK):
        print(f"missing {session.app} (build it first)", file=sys.stderr)
        return 2

    wanted = set(sys.argv[2:])
    known = {c.__name__ for _, _, checks in CONFIGURATIONS for c in checks}
    if wanted - known:
        print(f"unknown checks: {', '.join(sorted(wanted - known))}", file=sys.stderr)
        return 2
    results = []
    started = time.monotonic()
    try:
        for number, (title, tray, checks) in enumerate(CONFIGURATIONS, 1):
            chosen = [c for c in checks if not wanted or c.__name__ in wanted]
            if chosen:
                results += run_configuration(session, number, title, tray, chosen)
    except Stopped as stop:
        print(f"e2e GNOME: {stop}", file=sys.stderr)
        results.append(False)
    finally:
        session.close(keep_work=not all(results))

    print(f"\n{sum(results)} of {len(results)} GNOME checks passed in {time.monotonic() - started:.0f} s. "
          f"Screenshots: {out_dir}")
    if not all(results):
        print(f"Logs of the failed checks: {session.work}")
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
