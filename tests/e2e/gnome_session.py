"""A real GNOME Shell 43 on Wayland, headless, for end-to-end checks: its compositor with its own
focus rules, its app tracking, its notification banners and, when asked for, the AppIndicator
extension as the tray host in its top bar.

GnomeSession starts, in a folder of its own:
- a private system bus with a stand-in logind (python3-dbusmock), which the shell needs; the
  machine's own system bus is never used;
- a session bus, a HOME and an XDG_RUNTIME_DIR shared by the shell and everything a check starts
  in it (what the shell launches from its app grid gets the shell's environment, so the app and
  its launcher live in the same HOME);
- gnome-shell --headless --wayland with a virtual monitor, and an extension of the session's own
  that turns on the shell's unsafe mode, so that Eval and Screenshot answer.

GnomeCase is a check's view of a running session: its processes run in the shell's environment
and are ended with the check, together with anything else that runs the app under test.
"""

import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import Case, CheckFailed, wait_until  # noqa: E402
import processes  # noqa: E402

PACKAGES = "gnome-shell gnome-shell-extension-appindicator gjs python3-dbusmock foot"
TRAY_EXTENSION = "ubuntu-appindicators@ubuntu.com"
UNSAFE_EXTENSION = "unsafe@test"
APP_IDENTIFIER = "app.corvane.engine"  # names the installed launcher and the window's app id
LAUNCHER_ID = APP_IDENTIFIER + ".desktop"
WINDOW_CLASS = "Corvane"
MONITOR = "1280x800"
TOP_BAR_ROWS = 32
BUS_LIMIT_S = 10
SHELL_LIMIT_S = 90  # a loaded two-core machine takes about 20 s
CALL_LIMIT_MS = 30000  # the shell may be busy for seconds on a loaded machine
STOP_LIMIT_S = 5

SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/>
  <allow eavesdrop="true"/></policy></busconfig>
"""

UNSAFE_METADATA = {"uuid": UNSAFE_EXTENSION, "name": "unsafe", "description": "tests", "shell-version": ["43"]}
UNSAFE_CODE = "function init(){}\nfunction enable(){ global.context.unsafe_mode = true; }\nfunction disable(){}\n"

# The launcher as install.sh writes it, with the program of the bundle under test.
LAUNCHER = """[Desktop Entry]
Type=Application
Version=1.0
Name=Corvane
GenericName=Compute engine
Comment=Turns this computer into a worker of the Corvane compute service
Exec="{program}"
TryExec={program}
Icon={identifier}
Terminal=false
Categories=Utility;
StartupNotify=true
StartupWMClass={window_class}
"""

# The time of an input event happening now. The shell's own global.get_current_time() is 0 outside
# the handling of an event, and the compositor keeps a window raised with time 0 from taking the
# focus from one raised later.
NOW_JS = "global.display.get_current_time_roundtrip()"

# The shell's view of its windows, one object each.
WINDOWS_JS = """global.get_window_actors().map(a => a.meta_window).map(w => ({
  pid: w.get_pid(), title: w.get_title(), wm_class: w.get_wm_class(), app_id: w.get_gtk_application_id(),
  focus: w.has_focus(), hidden: w.is_hidden(),
  launcher: (imports.gi.Shell.WindowTracker.get_default().get_window_app(w) || {get_id: () => null}).get_id()}))"""

# The notifications the shell's message tray holds, by source.
NOTIFICATIONS_JS = """imports.ui.main.messageTray.getSources().map(s => ({
  source: s.title, notifications: s.notifications.map(n => [n.title, n.bannerBodyText])}))"""


def missing_tools():
    tools = ["gnome-shell", "gjs", "foot", "dbus-daemon"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    if subprocess.run(["/usr/bin/python3", "-c", "import dbusmock"], capture_output=True).returncode != 0:
        missing.append("python3-dbusmock")
    if not Path("/usr/share/gnome-shell/extensions", TRAY_EXTENSION).is_dir():
        missing.append("gnome-shell-extension-appindicator")
    return missing


class GnomeSession:
    """One headless GNOME Shell; `tray` enables the AppIndicator extension (a StatusNotifier host).
    `launcher_program`, when given, is installed as the app's launcher before the shell starts, as
    install.sh installs it, so the shell's app grid knows it from the start."""

    def __init__(self, root, tray, launcher_program=None):
        self.root = Path(root)
        self.tray = tray
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        self.system = self.root / "system-bus"
        self.processes = []
        self.bus = None
        self.env = None
        self.launcher_program = launcher_program
        self.start_seconds = None

    # ---- start and stop ----------------------------------------------------------------------

    def start(self):
        missing = missing_tools()
        if missing:
            raise CheckFailed(f"GNOME Shell parts are missing (scripts/setup installs {PACKAGES}): {missing}")
        started = time.monotonic()
        for folder in (self.home, self.system):
            folder.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)
        system_address = self._start_system_bus()
        self.env = self._environment(system_address)
        self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"], "logind")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus(["dbus-daemon", "--session"], "session-bus")
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_until("the stand-in logind on the private system bus",
                   lambda: self._has_owner("org.freedesktop.login1", system_address), BUS_LIMIT_S)
        self._prepare_home()
        self._spawn(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", MONITOR], "shell")
        wait_until("the shell's Wayland socket", (self.runtime / "wayland-0").exists, SHELL_LIMIT_S, 0.3)
        self.env["WAYLAND_DISPLAY"] = "wayland-0"
        wait_until("the shell answering Eval", self._answers, SHELL_LIMIT_S, 0.3)
        self.leave_overview()
        if self.tray:
            wait_until("the tray extension's StatusNotifier watcher", lambda: self.has_owner(
                "org.kde.StatusNotifierWatcher"), 20, 0.2)
        self.start_seconds = time.monotonic() - started
        return self

    def stop(self):
        if self.bus:
            self.bus.close_sync(None)
            self.bus = None
        for process in reversed(self.processes):
            _end_group(process)
        self.processes = []

    def shell_alive(self):
        return bool(self.processes) and all(p.poll() is None for p in self.processes)

    def _environment(self, system_address):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_")) and k not in ("DISPLAY", "XAUTHORITY")}
        env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime), DBUS_SYSTEM_BUS_ADDRESS=system_address,
                   LANG="C.UTF-8", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        return env

    def _start_system_bus(self):
        socket = self.system / "socket"
        config = self.system / "bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG.format(socket=socket))
        return self._start_bus(["dbus-daemon", f"--config-file={config}"], "system-bus")

    def _start_bus(self, command, name):
        log = open(self.root / f"{name}.log", "ab")
        process = subprocess.Popen([*command, "--nofork", "--print-address=1"], stdout=subprocess.PIPE, stderr=log,
                                   stdin=subprocess.DEVNULL, env=self.env or os.environ, start_new_session=True)
        log.close()
        self.processes.append(process)
        address = process.stdout.readline().decode().strip()
        if not address:
            raise CheckFailed(f"{name} did not start (see {self.root / (name + '.log')})")
        return address

    def _spawn(self, command, name):
        log = open(self.root / f"{name}.log", "ab")
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True, cwd=self.root)
        log.close()
        self.processes.append(process)
        return process

    def _prepare_home(self):
        extension = self.home / ".local/share/gnome-shell/extensions" / UNSAFE_EXTENSION
        extension.mkdir(parents=True)
        (extension / "metadata.json").write_text(json.dumps(UNSAFE_METADATA))
        (extension / "extension.js").write_text(UNSAFE_CODE)
        enabled = [TRAY_EXTENSION, UNSAFE_EXTENSION] if self.tray else [UNSAFE_EXTENSION]
        self._gsettings("set", "org.gnome.shell", "enabled-extensions", str(enabled))
        self._gsettings("set", "org.gnome.shell", "disable-user-extensions", "false")
        # No welcome tour, no screen lock or blanking in the middle of a check.
        self._gsettings("set", "org.gnome.shell", "welcome-dialog-last-shown-version", "'999'")
        self._gsettings("set", "org.gnome.desktop.screensaver", "lock-enabled", "false")
        self._gsettings("set", "org.gnome.desktop.session", "idle-delay", "uint32 0")
        if self.launcher_program:
            self.install_launcher(self.launcher_program)

    def _gsettings(self, *args):
        subprocess.run(["gsettings", *args], env=self.env, check=True, timeout=20, capture_output=True)

    def leave_overview(self):
        """The shell starts in the overview, and goes back to it when the last window closes; a
        request to leave it while it still animates in may be lost, so it is repeated."""
        wait_until("the overview hidden", lambda: self.eval(
            "imports.ui.main.overview.hide(); imports.ui.main.overview.visible") == "false", 30, 0.5)

    def _answers(self):
        try:
            self.eval("1")
            return True
        except (GLib.Error, CheckFailed):
            return False

    # ---- what the shell knows ----------------------------------------------------------------

    def call(self, name, path, interface, method, args=None, reply=None):
        return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None).unpack()

    def value(self, script):
        """Runs JavaScript in the shell and answers its result (the shell sends it as JSON)."""
        result = self.eval(script)
        return json.loads(result) if result else None

    def eval(self, script):
        """Runs JavaScript in the shell and answers its result as the shell sends it: JSON text."""
        ok, result = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                               GLib.Variant("(s)", (script,)), "(bs)")
        if not ok:
            raise CheckFailed(f"the shell's Eval failed: {result}")
        return result

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "(b)")[0]

    def _has_owner(self, name, address):
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                 Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None).unpack()[0]
        finally:
            bus.close_sync(None)

    def windows(self):
        """Every window the shell manages: pid, title, wm_class, app_id, focus, hidden, launcher."""
        return self.value(WINDOWS_JS)

    def windows_of(self, pid):
        """The windows of `pid` and of the processes it started (the app's window has a process of its own)."""
        pids = processes.tree(pid)
        return [w for w in self.windows() if w["pid"] in pids]

    def focused(self):
        return next((w for w in self.windows() if w["focus"]), None)

    def notifications(self):
        """(title, body) of every notification in the message tray, banners included."""
        sources = self.value(NOTIFICATIONS_JS)
        return [tuple(n) for s in sources for n in s["notifications"]]

    def activate_windows_of(self, pid):
        """Raises and focuses every window of `pid`, as a click on it does."""
        self.eval(f"global.get_window_actors().map(a => a.meta_window).filter(w => {processes.tree(int(pid))}.includes(w.get_pid()))"
                  f".forEach(w => w.activate({NOW_JS}))")

    def clear_notifications(self):
        """Takes every notification out of the message tray (the shell's own, such as its warning
        about a session run as root, and those a previous check left)."""
        self.eval("imports.ui.main.messageTray.getSources().forEach(s => s.destroy())")

    def close_windows_of(self, pid):
        """Asks every window of `pid` to close, as the title bar's close button does."""
        self.eval(f"global.get_window_actors().map(a => a.meta_window).filter(w => {processes.tree(int(pid))}.includes(w.get_pid()))"
                  f".forEach(w => w.delete({NOW_JS}))")

    def launch_from_app_grid(self, launcher_id=LAUNCHER_ID):
        """Starts the launcher as a click in the app grid does: with the time of the click, which the
        shell puts in the activation token it hands the new process."""
        found = self.value(f"(() => {{ const app = imports.gi.Shell.AppSystem.get_default().lookup_app("
                           f"{json.dumps(launcher_id)}); if (!app) return 'none'; "
                           f"app.activate_full(-1, {NOW_JS}); return 'ok'; }})()")
        if found != "ok":
            raise CheckFailed(f"the shell does not know the launcher {launcher_id}")

    def tray_items(self):
        """The top bar's StatusNotifier items: role, whether shown, the item's id as the item states
        it, and where the top bar draws it."""
        return self.value("""Object.entries(imports.ui.main.panel.statusArea)
          .filter(([role]) => role.startsWith('appindicator-'))
          .map(([role, button]) => ({role, shown: button.visible && button.mapped,
                                     id: button._indicator ? button._indicator.id : null,
                                     x: button.get_transformed_position()[0], y: button.get_transformed_position()[1],
                                     width: button.width, height: button.height}))""")

    def enable_extension(self, uuid):
        self.call("org.gnome.Shell.Extensions", "/org/gnome/Shell/Extensions", "org.gnome.Shell.Extensions",
                  "EnableExtension", GLib.Variant("(s)", (uuid,)), "(b)")

    def screenshot(self, path):
        ok, used = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                             "Screenshot", GLib.Variant("(bbs)", (False, False, str(path))), "(bs)")
        if not ok:
            raise CheckFailed(f"the shell took no screenshot to {path}")
        return Path(used)

    def install_launcher(self, program):
        folder = self.home / ".local/share/applications"
        folder.mkdir(parents=True, exist_ok=True)
        launcher = folder / LAUNCHER_ID
        launcher.write_text(LAUNCHER.format(program=program, identifier=APP_IDENTIFIER, window_class=WINDOW_CLASS))
        return launcher


class GnomeCase(Case):
    """One check in a running GnomeSession. Its processes get the shell's environment; cleanup ends
    them and every other process of the app under test (a copy the shell started from its app
    grid, the setup scripts of a run), which all carry the session's HOME and so cannot be told
    apart from the shell's own by that."""

    def __init__(self, session, name, gnome):
        super().__init__(session, name)
        self.gnome = gnome
        self.home = gnome.home

    def environment(self):
        return dict(self.gnome.env)

    def app_processes(self):
        """Pids of processes that run a program of the bundle under test or of a copy in this check."""
        roots = [str(self.session.app.parents[2]), str(self.root)]
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                exe = os.readlink(entry / "exe")
                words = (entry / "cmdline").read_bytes().decode(errors="replace").split("\0")
            except OSError:
                continue
            if any(text.startswith(root) for root in roots for text in [exe, *words]):
                found.append(int(entry.name))
        return found

    def _strays(self):
        return self.app_processes()

    def start_foot(self):
        """A terminal window of its own that takes the focus: "another window" for focus checks."""
        foot = self.spawn(["foot", "--title=other window", "sleep", "600"], "foot")
        # A window started from outside the shell has no activation token, so it is raised by hand,
        # again until it has the focus: a request that comes before the window is mapped is lost.
        def focused():
            windows = self.gnome.windows_of(foot.pid)
            if any(w["focus"] for w in windows):
                return True
            if any(not w["hidden"] for w in windows):
                self.gnome.activate_windows_of(foot.pid)
            return False

        wait_until("the terminal window focused", focused, 20, 0.3)
        return foot

    def shot(self, label, window=None):
        return self.keep(self.gnome.screenshot(self.root / "probe.png"), label)


def process_gone(pid):
    """True once `pid` has ended: no such process, or one only its parent has still to reap."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return True
    return state in ("Z", "X")


def _end_group(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            process.wait(STOP_LIMIT_S)
            return
        except subprocess.TimeoutExpired:
            pass
