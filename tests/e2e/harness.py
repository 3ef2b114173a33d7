"""What every end-to-end check needs: a fresh HOME, the app and the stand-in engine started and
always stopped again, bounded waits and screenshots.

Each check gets a Case. Every process a Case starts runs in a session of its own, and cleanup
ends those sessions and then any process that still carries the Case's HOME in its environment
(a setup script's process group, an engine that the setup script started), so nothing outlives
the check even when it fails half way.
"""

import contextlib
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import processes
import tray_bus
import xwindow
from engine import StandInEngine

ENGINE_PORT = 8765
# The setup page follows the desktop's style: #0b0b0c when dark, #f6f6f7 when light (a desktop with
# no preference, as the bare test display is); the stand-in studio is always dark.
PAGE_BACKGROUNDS = ((11, 11, 12), (246, 246, 247))
# The tick of a requirement that is met, in the dark and the light style.
PASSED_ROW_GREENS = ((34, 197, 94), (22, 101, 52))
STOP_LIMIT_S = 5


class CheckFailed(AssertionError):
    pass


class CheckSkipped(Exception):
    """This machine cannot run the check; the reason is reported, and the run does not fail."""


class Stopped(Exception):
    """The run was told to stop (SIGTERM, SIGINT): the check in progress is cleaned up, and the
    rest do not run."""


def _stop(signum, _frame):
    raise Stopped(f"stopped by signal {signum}")


def stop_on_signals():
    """SIGTERM (the run's time limit) and SIGINT raise Stopped in the driver, so that what it
    started is ended."""
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)


def wait_until(what, predicate, limit_s, interval_s=0.1):
    """Polls predicate until it gives a true value, which is returned; fails after limit_s."""
    deadline = time.monotonic() + limit_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise CheckFailed(f"{what}: not within {limit_s:g} s")
        time.sleep(interval_s)


def passed_ticks(picture):
    """How many pixels of a picture are a met requirement's tick, in either style."""
    return sum(xwindow.pixels_of_colour(picture, green) for green in PASSED_ROW_GREENS)


def wait_for_value(what, read, wanted, limit_s, interval_s=0.1, reads_as="read"):
    """Polls read() until its value equals wanted (or, for a compiled pattern, matches it) and
    gives that value; fails after limit_s, naming each value read on the way after reads_as."""
    seen = []

    def holds():
        value = read()
        if not seen or seen[-1] != value:
            seen.append(value)
        return wanted.match(value) if isinstance(wanted, re.Pattern) else value == wanted

    try:
        wait_until(what, holds, limit_s, interval_s)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; {reads_as} {seen}") from None
    return seen[-1]


def run_in_order(checks, world, where):
    """Runs checks that build on each other, each given world, and prints one line for each;
    stops at the first failure, whose lines end with the line where (where its logs are). Gives
    how many passed and whether all of them did."""
    passed = 0
    for check in checks:
        started = time.monotonic()
        try:
            check(world)
            outcome, detail = "pass", ""
        except AssertionError as failure:
            outcome, detail = "FAIL", str(failure) or traceback.format_exc()
        except Exception:  # a fault of the driver itself is reported, not hidden
            outcome, detail = "FAIL", traceback.format_exc()
        print(f"[{outcome}] {check.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        if detail:
            print("       " + detail.strip().replace("\n", "\n       "), flush=True)
            print(f"       {where}", flush=True)
            return passed, False
        passed += 1
    return passed, True


# A setup script wrapper that holds one step back until $HOME/STEP-release exists (at most 60 s;
# $HOME/STEP-started says it is held), then runs the real script beside it and notes each call's
# step and exit status in $HOME/script-calls, as "STEP -> STATUS".
HELD_STEP_WRAPPER = r"""#!/bin/bash
if [ "$1" = {step} ]; then
    : >"$HOME/{step}-started"
    for _ in $(seq 600); do [ -e "$HOME/{step}-release" ] && break; sleep 0.1; done
fi
/bin/bash "$(dirname "$0")/node-setup.real.sh" "$@"
code=$?
echo "$1 -> $code" >>"$HOME/script-calls"
exit $code
"""


def port_in_use(port=ENGINE_PORT):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Session:
    """What all checks of one run share: the build, the output folder and the tray watcher."""

    def __init__(self, build, out_dir):
        self.build = Path(build).resolve()
        self.app = self.build / "Corvane.app" / "Contents" / "MacOS" / "corvane"
        self.devengine = self.build / "corvane-devengine"
        self.out_dir = Path(out_dir)
        self.work = Path(tempfile.mkdtemp(prefix="corvane-e2e-"))
        self.watcher = None

    def start_watcher(self):
        here = Path(__file__).resolve().parent
        self.watcher = subprocess.Popen(
            ["/usr/bin/python3", str(here / "tray_bus.py")], stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        line = self.watcher.stdout.readline().strip()
        if line != "ready":
            raise CheckFailed(f"the tray watcher did not start: {line!r}")

    def stop_watcher(self):
        if self.watcher:
            _end_group(self.watcher)
        self.watcher = None

    def close(self, keep_work):
        if self.watcher:
            _end_group(self.watcher)
        if not keep_work:
            shutil.rmtree(self.work, ignore_errors=True)


class Case:
    """One check's world: its HOME, its processes, its screenshots."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.root = session.work / name
        self.home = self.root / "home"
        self.home.mkdir(parents=True)
        # A short path, as /run/user/UID is: WebKit's D-Bus proxy sockets go under it, and a Unix
        # socket's path holds at most 107 characters (a long check name alone takes 46 of them).
        # Linked from the check's folder, whose logs are kept.
        self.runtime = Path(tempfile.mkdtemp(prefix="run-", dir=session.work))
        (self.root / "runtime").symlink_to(self.runtime)
        self.processes = []
        self.shots = []
        self.notes = []  # measurements worth printing with the result
        self.watcher_paused = False
        self.extra_env = {}  # more variables for what this check starts (a private system bus)

    # ---- environment -----------------------------------------------------------------------

    @property
    def corv(self):
        return self.home / ".corvane"

    def environment(self):
        # English, whatever language the machine running the checks speaks.
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1", LANG="C.UTF-8")
        env.update(self.extra_env)
        return env

    def write_token(self):
        """A token where the setup script puts one: 64 hex digits and a newline, owner only."""
        self.corv.mkdir(exist_ok=True)
        token = self.corv / "token"
        token.write_text(secrets.token_hex(32) + "\n")
        token.chmod(0o600)

    def note(self, text):
        self.notes.append(text)

    # ---- processes -------------------------------------------------------------------------

    def spawn(self, args, log_name, env=None):
        log = open(self.root / f"{log_name}.log", "ab")
        merged = {k: v for k, v in {**self.environment(), **(env or {})}.items() if v is not None}
        process = subprocess.Popen(args, env=merged, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True, cwd=self.root)
        log.close()
        self.processes.append(process)
        return process

    def start_app(self, *args, app=None, env=None):
        """The app; env adds to, replaces or (with None) removes variables of the Case's environment."""
        return self.spawn([str(app or self.session.app), *args], "app", env)

    def start_engine(self, *args):
        """The stand-in engine on 127.0.0.1:8765 with this HOME, answering its health."""
        if not (self.corv / "token").exists():
            self.write_token()
        wait_until("port 8765 free for the engine", lambda: not port_in_use(), STOP_LIMIT_S)
        process = self.spawn([str(self.session.devengine), *args], "engine")
        engine = StandInEngine(self.corv / "token", process)
        wait_until("the stand-in engine answering", engine.healthy, 5)
        return engine

    def bundle_with_wrapped_script(self, wrapper):
        """A copy of the bundle under test in this Case's folder whose setup script is the shell
        text wrapper, with the real script beside it as node-setup.real.sh; gives the copy's app."""
        bundle = self.root / "Corvane.app"
        shutil.copytree(self.session.app.parents[2], bundle, symlinks=True)
        resources = bundle / "Contents" / "Resources" / "resources"
        (resources / "node-setup.sh").rename(resources / "node-setup.real.sh")
        (resources / "node-setup.sh").write_text(wrapper)
        return bundle / "Contents" / "MacOS" / "corvane"

    def bundle_with_held_step(self, step):
        """A copy of the bundle whose setup script holds step back until release_step(step) (see
        HELD_STEP_WRAPPER); gives the copy's app. What an earlier check in the same HOME left of
        the wrapper's files goes first."""
        for name in (f"{step}-started", f"{step}-release", "script-calls"):
            (self.home / name).unlink(missing_ok=True)
        return self.bundle_with_wrapped_script(HELD_STEP_WRAPPER.replace("{step}", step))

    def step_held(self, step):
        return (self.home / f"{step}-started").exists()

    def release_step(self, step):
        (self.home / f"{step}-release").touch()

    def script_calls(self):
        """The calls of the held-step wrapper's script so far, each "STEP -> STATUS"."""
        calls = self.home / "script-calls"
        return calls.read_text().splitlines() if calls.exists() else []

    def pause_session_watcher(self):
        """Stops the session's stand-in tray watcher until this check ends (a real tray host or
        none at all takes its place)."""
        if not self.watcher_paused:
            self.session.stop_watcher()
            self.watcher_paused = True

    def cleanup(self):
        for process in reversed(self.processes):
            _end_group(process)
        strays = self._strays()
        for pid in strays:
            _kill(pid, signal.SIGKILL)
        wait_until("the check's stray processes gone", lambda: not any(processes.alive(pid) for pid in strays),
                   STOP_LIMIT_S, 0.05)
        if self.watcher_paused:
            self.session.start_watcher()
        wait_until("port 8765 free after the check", lambda: not port_in_use(), STOP_LIMIT_S)

    def _strays(self):
        """Processes still running with this Case's HOME (scripts, engines started by scripts)."""
        marker = f"HOME={self.home}".encode() + b"\0"
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                environ = (entry / "environ").read_bytes() + b"\0"
            except OSError:
                continue
            if b"\0" + marker in b"\0" + environ:
                found.append(int(entry.name))
        return found

    # ---- the window ------------------------------------------------------------------------

    def window_of(self, app, limit_s):
        """The app's visible window, waited for."""
        return wait_until("the window shows", lambda: (xwindow.visible_windows(app.pid) or [None])[0], limit_s)

    def wait_painted(self, window, label):
        """Waits until the window shows a drawn page, not a blank or white one; keeps its picture."""
        probe = self.root / "probe.png"

        def drawn():
            xwindow.screenshot(probe, window)
            # A point in the page's empty left margin, and enough colours for drawn text.
            background = xwindow.pixel(probe, 40, 500)
            return any(all(abs(a - b) <= 3 for a, b in zip(background, page)) for page in PAGE_BACKGROUNDS) and \
                xwindow.colour_count(probe) > 20

        wait_until(f"the window paints the page ({label})", drawn, 10, 0.5)
        return self.keep(probe, label)

    def tray_item(self, app, limit_s):
        """The app's tray item as the watcher has it, waited for."""
        try:
            return wait_until("the tray item registered", lambda: tray_bus.item_of_process(app.pid), limit_s)
        except CheckFailed as failure:
            log = (self.root / "app.log").read_text(errors="replace").strip()
            raise CheckFailed(f"{failure}; the watcher lists {tray_bus.registered_items()}; app output: {log[-400:]!r}")

    def shot(self, label, window=None):
        """A screenshot kept in the output folder."""
        return self.keep(xwindow.screenshot(self.root / "probe.png", window), label)

    def keep(self, picture, label):
        path = self.session.out_dir / f"{self.name}-{len(self.shots) + 1:02d}-{label}.png"
        shutil.copyfile(picture, path)
        self.shots.append(path)
        return path


def open_session(build, stamp):
    """The run's Session, its screenshots in a new folder under $CORVANE_E2E_OUT (by default
    /tmp/corvane-e2e) named by the time in the strftime pattern stamp."""
    out_dir = Path(os.environ.get("CORVANE_E2E_OUT", "/tmp/corvane-e2e")) / time.strftime(stamp)
    out_dir.mkdir(parents=True, exist_ok=True)
    return Session(build, out_dir)


def wanted_checks(known):
    """The names of the checks asked for after the build folder (none: all of them), or None
    after saying which of them are not among known."""
    wanted = set(sys.argv[2:])
    if wanted - set(known):
        print(f"unknown checks: {', '.join(sorted(wanted - set(known)))}", file=sys.stderr)
        return None
    return wanted


def run_case(case, check, prepare=None, verify=None, logs=None):
    """Runs one check in its Case, cleans up and prints the outcome with the Case's notes; gives
    False when it failed. prepare() runs first, and its failure is the check's. verify() runs after
    the cleanup of a check that did not fail and gives what is still wrong (or nothing): a skipped
    check fails too when it leaves something behind. logs: where the logs of a failure are, by
    default the Case's folder."""
    started = time.monotonic()
    try:
        if prepare:
            prepare()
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
    if outcome != "FAIL" and verify:
        left = verify()
        if left:
            outcome, detail = "FAIL", left
    print(f"[{outcome}] {case.name} ({time.monotonic() - started:.1f} s)", flush=True)
    for line in case.notes:
        print(f"       {line}", flush=True)
    if detail:
        print("       " + detail.strip().replace("\n", "\n       "), flush=True)
        print(f"       logs: {logs or case.root}", flush=True)
    return outcome != "FAIL"


@contextlib.contextmanager
def stopping(session, results, prefix):
    """Around a run's checks: a stop is reported under prefix and counts as a failure; the session
    is closed in any case, its work folder kept when anything failed."""
    try:
        yield
    except Stopped as stop:
        print(f"{prefix}: {stop}", file=sys.stderr)
        results.append(False)
    finally:
        session.close(keep_work=not all(results))


def report(session, results, what="checks", seconds=None):
    """The run's last lines: how many checks passed, where the screenshots and the logs of the
    failed ones are. Gives the exit status: 0 only when there were checks and all passed."""
    took = f" in {seconds:.0f} s" if seconds is not None else ""
    print(f"\n{sum(results)} of {len(results)} {what} passed{took}. Screenshots: {session.out_dir}")
    if not all(results):
        print(f"Logs of the failed checks: {session.work}")
    return 0 if results and all(results) else 1


def _end_group(process):
    if process.poll() is not None:
        _kill(-process.pid, signal.SIGKILL)  # whatever it left in its session
        _wait_group_gone(process.pid)
        return
    _kill(-process.pid, signal.SIGTERM)
    try:
        process.wait(STOP_LIMIT_S)
    except subprocess.TimeoutExpired:
        pass
    _kill(-process.pid, signal.SIGKILL)
    try:
        process.wait(STOP_LIMIT_S)
    except subprocess.TimeoutExpired:
        pass
    _wait_group_gone(process.pid)


def _wait_group_gone(pgid):
    """The leader's end says nothing of the rest of its group: a killed window process may still be
    tearing down, its window on screen, when the app has already been reaped."""
    deadline = time.monotonic() + STOP_LIMIT_S
    while processes.group_members(pgid) and time.monotonic() < deadline:
        time.sleep(0.05)


def _kill(pid, sig):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass
