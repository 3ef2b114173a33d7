"""Runs the end-to-end checks one after the other and reports each.

Started by tests/e2e/run inside a virtual display and a private D-Bus session:
    driver.py BUILD-FOLDER [CHECK-NAME...]
Exits 0 when every check passed.
"""

import os
import signal
import subprocess
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import check_access  # noqa: E402
import check_activation  # noqa: E402
import check_bridge  # noqa: E402
import check_close  # noqa: E402
import check_port  # noqa: E402
import check_policy  # noqa: E402
import check_release  # noqa: E402
import check_routing  # noqa: E402
import check_second_launch  # noqa: E402
import check_setup_job  # noqa: E402
import check_systemd  # noqa: E402
import check_tray  # noqa: E402
import check_tray_host  # noqa: E402
import xwindow  # noqa: E402
from harness import Case, CheckFailed, CheckSkipped, Session, port_in_use, wait_until  # noqa: E402

CHECKS = [
    *check_routing.CHECKS,
    *check_bridge.CHECKS,
    *check_second_launch.CHECKS,
    *check_activation.CHECKS,
    *check_tray.CHECKS,
    *check_tray_host.CHECKS,
    *check_policy.CHECKS,
    *check_close.CHECKS,
    *check_port.CHECKS,
    *check_release.CHECKS,
    *check_setup_job.CHECKS,
    *check_access.CHECKS,
    *check_systemd.CHECKS,
]


class Stopped(Exception):
    pass


def _stop(signum, _frame):
    raise Stopped(f"stopped by signal {signum}")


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
    name = check.__name__
    case = Case(session, name)
    started = time.monotonic()
    try:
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
    leftovers = xwindow.any_visible_windows()
    if leftovers and outcome != "FAIL":
        outcome, detail = "FAIL", f"windows left on screen: {leftovers}"
    seconds = time.monotonic() - started
    print(f"[{outcome}] {name} ({seconds:.1f} s)", flush=True)
    for line in case.notes:
        print(f"       {line}", flush=True)
    if detail:
        print("       " + detail.strip().replace("\n", "\n       "), flush=True)
        print(f"       logs: {case.root}", flush=True)
    return outcome != "FAIL"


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
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    out_dir = Path(os.environ.get("CORVANE_E2E_OUT", "/tmp/corvane-e2e")) / time.strftime("%Y%m%d-%H%M%S")
    out_dir.mkdir(parents=True, exist_ok=True)
    session = Session(sys.argv[1], out_dir)

    wanted = set(sys.argv[2:])
    unknown = wanted - {c.__name__ for c in CHECKS}
    if unknown:
        print(f"unknown checks: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    problems = preconditions(session)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2

    if not wait_for_display():
        print(f"e2e: the display {os.environ.get('DISPLAY')} does not take connections", file=sys.stderr)
        return 2
    results = []
    try:
        session.start_watcher()
        for check in CHECKS:
            if not wanted or check.__name__ in wanted:
                results.append(run_check(session, check))
    except Stopped as stop:
        print(f"e2e: {stop}", file=sys.stderr)
        results.append(False)
    finally:
        session.close(keep_work=not all(results))

    passed = sum(results)
    print(f"\n{passed} of {len(results)} checks passed. Screenshots: {out_dir}")
    if not all(results):
        print(f"Logs of the failed checks: {session.work}")
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
