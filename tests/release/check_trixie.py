"""A release installed and set up on a fresh Debian 13 in a chroot, as a new user would.

Started by tests/release/trixie inside a virtual display, a private D-Bus session and network,
mount and process namespaces of their own, with the chroot already mounted:
    check_trixie.py ROOT ARCHIVE_NAME WORK
ROOT/root/Downloads/ARCHIVE_NAME is the release. The app and everything it starts run in the
chroot, as its root user, on the chroot's libraries; this driver watches from outside: the tray
item over the shared session bus, the window on the shared display, the engine on the shared
loopback. The checks run in order and print one line each; exits 0 when all passed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import tray_bus  # noqa: E402
import xwindow  # noqa: E402
from check_setup_job import choose_text_and_install  # noqa: E402
from engine import StandInEngine  # noqa: E402
from gi.repository import GLib  # noqa: E402
from harness import CheckFailed, Session, run_in_order, wait_until  # noqa: E402

BUNDLE = "root/.local/share/corvane/Corvane.app"
PROGRAM = BUNDLE + "/Contents/MacOS/corvane"
ENGINE = "root/.corvane/engine/bin/corvane-engine"
START_LIMIT_S = 90  # the first start on a cold chroot loads every library from disk
CHECK_LIMIT_S = 60
INSTALL_LIMIT_S = 180
READY_LIMIT_S = 30
SYNC_AFTER_S = 15
# gdk-pixbuf's list of image loaders: the tray glyph is an SVG.
PIXBUF_LOADERS = "usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache"


class World:
    def __init__(self, root, archive, work):
        self.root = Path(root)
        self.archive = archive
        self.work = Path(work)
        self.shots = self.work / "shots"
        self.shots.mkdir(parents=True, exist_ok=True)
        self.session = Session(self.root, self.shots)
        self.app = None  # the app's pid, outside and inside alike (one process namespace)
        self.app_started = None
        self.window = None
        self.env = self.chroot_env()

    def chroot_env(self):
        """What a desktop session gives a program of its user: the display and the session bus,
        shared into the chroot at the same paths."""
        bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        socket = bus.split("path=", 1)[1].split(",", 1)[0]
        (self.root / socket.lstrip("/")).touch()
        subprocess.run(["mount", "--bind", socket, str(self.root / socket.lstrip("/"))], check=True)
        shutil.copyfile(os.environ["XAUTHORITY"], self.root / "root" / ".Xauthority")
        runtime = self.root / "run" / "user" / "0"
        runtime.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        return {"HOME": "/root", "USER": "root", "LOGNAME": "root", "LANG": "C.UTF-8",
                "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                "DISPLAY": os.environ["DISPLAY"], "XAUTHORITY": "/root/.Xauthority",
                "DBUS_SESSION_BUS_ADDRESS": bus, "XDG_RUNTIME_DIR": "/run/user/0",
                # The virtual display has no GL; the other release and end-to-end checks do the same.
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1",
                # No user manager runs in the chroot, and systemctl there answers "Running in chroot,
                # ignoring command" with success, which the setup script would take for one.
                "CORVANE_SERVICE_MANAGER": "process"}

    def in_root(self, args, limit_s=120):
        env = [f"{k}={v}" for k, v in self.env.items()]
        return subprocess.run(["chroot", str(self.root), "/usr/bin/env", "-i", *env, *args], capture_output=True,
                              text=True, timeout=limit_s, stdin=subprocess.DEVNULL)

    def path(self, inside):
        return self.root / inside

    def processes_of(self, inside):
        """Pids of the processes that run the chroot's program at path inside."""
        pids = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.path.samefile(entry / "exe", self.path(inside)):
                        pids.append(int(entry.name))
                except OSError:
                    continue
        return pids

    def setup_log(self):
        log = self.path("root/.corvane/logs/node-setup.log")
        return log.read_text(errors="replace") if log.exists() else ""

    def tail(self, inside, lines=12):
        path = self.path(inside)
        text = path.read_text(errors="replace") if path.exists() else f"({inside} does not exist)"
        return "\n".join(text.splitlines()[-lines:])

    def tray_entries(self):
        try:
            item = tray_bus.item_of_process(self.app)
            return [e["label"] for e in item.visible_entries()] if item else []
        except GLib.Error:
            return []

    def close(self):
        """Every process whose root is the chroot ends, so that its mounts can go."""
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.path.samefile(entry / "root", self.root):
                        os.kill(int(entry.name), signal.SIGKILL)
                except OSError:
                    continue
        self.session.close(keep_work=False)


# ---- the checks -------------------------------------------------------------------------------


def install_sh_installs_and_starts_the_app(world):
    done = world.in_root(["tar", "-xzf", f"/root/Downloads/{world.archive}", "-C", "/root/Downloads"])
    assert done.returncode == 0, f"unpacking the release failed: {done.stderr}"
    done = world.in_root(["bash", "/root/Downloads/Corvane.app/Contents/Resources/install.sh"])
    said = (done.stdout + done.stderr).strip()
    print("       install.sh: " + said.replace("\n", "\n       install.sh: "), flush=True)
    assert done.returncode == 0, f"install.sh failed ({done.returncode})"
    assert "Corvane is running" in said, "install.sh did not say that Corvane runs"
    world.app = wait_until("the installed app running", lambda: (world.processes_of(PROGRAM) or [None])[0], 10)
    world.app_started = time.monotonic() - 3  # install.sh watched it for 3 s
    try:
        wait_until("the tray item registered", lambda: tray_bus.item_of_process(world.app), START_LIMIT_S, 0.5)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the watcher lists {tray_bus.registered_items()}")
    world.window = wait_until("the window shows", lambda: (xwindow.visible_windows(world.app) or [None])[0],
                              START_LIMIT_S, 0.5)
    loaders = world.path(PIXBUF_LOADERS)
    assert loaders.exists() and "svg" in loaders.read_text(errors="replace"), \
        "gdk-pixbuf has no SVG loader here: the tray glyph cannot be drawn"


def setup_installs_the_engine(world):
    try:
        wait_until("the requirements check ending", lambda: "[check] summary: done" in world.setup_log(),
                   CHECK_LIMIT_S, 0.5)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the setup log ends:\n{world.tail('root/.corvane/logs/node-setup.log')}")
    checked = [line.split(" ", 1)[-1] for line in world.setup_log().splitlines() if " [check] " in line]
    print("       " + "\n       ".join(checked), flush=True)
    # 15 s after launch the app runs the setup script once to sync the engine; a click while it runs
    # is answered with "Try again". A first start from a cold disk takes most of those 15 s, so
    # the user here clicks once that run has come and gone.
    wait_until("the engine sync's run after launch", lambda: " [update] update: " in world.setup_log()
               or time.monotonic() - world.app_started > SYNC_AFTER_S + 10, SYNC_AFTER_S + 15, 0.5)
    time.sleep(2)  # the page draws the rows and the cards
    xwindow.screenshot(world.shots / "setup-page.png", world.window)
    choose_text_and_install(world.window)
    try:
        wait_until("install text starting", lambda: "---- install text " in world.setup_log(), 15)
    except CheckFailed as failure:
        xwindow.screenshot(world.shots / "after-keys.png", world.window)
        raise CheckFailed(f"{failure} (the keys Tab Down Tab Return did not start it; see {world.shots})")
    started = time.monotonic()
    wait_until("the install ending", lambda: re.search(r"\[install\] (finished|\w+: error:)", world.setup_log()),
               INSTALL_LIMIT_S, 0.5)
    log = world.setup_log()
    assert "[install] finished" in log, \
        f"install did not finish:\n{world.tail('root/.corvane/logs/node-setup.log')}\n" \
        f"engine log:\n{world.tail('root/.corvane/logs/engine.log')}"
    print(f"       install took {time.monotonic() - started:.1f} s", flush=True)
    engine = StandInEngine(world.path("root/.corvane/token"))
    wait_until("the installed engine answering on 127.0.0.1:8765", engine.healthy, 10)
    assert world.processes_of(ENGINE), "no process runs the chroot's installed engine"
    done = world.in_root(["ldd", f"/{ENGINE}"])
    print("       ldd of the engine: " + " ".join(line.split()[0] for line in done.stdout.splitlines()), flush=True)
    assert "not found" not in done.stdout, f"the engine lacks libraries here:\n{done.stdout}"
    # Debian 13 has no cpp-httplib of that version: the engine takes the copy it carries.
    assert "/root/.corvane/engine/bin/../lib/libcpp-httplib" in done.stdout, \
        f"the engine does not load the cpp-httplib it carries:\n{done.stdout}"


def tray_says_ready(world):
    try:
        wait_until("the tray item saying ready", lambda: "Corvane: ready" in world.tray_entries(), READY_LIMIT_S, 0.5)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the tray menu: {world.tray_entries()}")
    xwindow.screenshot(world.shots / "ready.png", world.window)
    print(f"       tray: {world.tray_entries()}", flush=True)


CHECKS = [install_sh_installs_and_starts_the_app, setup_installs_the_engine, tray_says_ready]


def main():
    root, archive, work = sys.argv[1:4]
    world = World(root, archive, work)
    passed, all_passed = 0, False
    try:
        world.session.start_watcher()
        passed, all_passed = run_in_order(
            CHECKS, world, f"screenshots: {world.shots}; the chroot's HOME: {world.path('root')}")
    finally:
        world.close()
    print(f"\ntrixie: {passed} passed, {0 if all_passed else 1} failed")
    return 0 if all_passed else 1


if __name__ == "__main__":
    sys.exit(main())
