"""A stand-in freedesktop Settings portal, so checks can set the desktop's light or dark preference.

Run as a program, it owns org.freedesktop.portal.Desktop and serves org.freedesktop.portal.Settings
at /org/freedesktop/portal/desktop: ReadOne, the older Read (the value wrapped once more), ReadAll,
the property version, and the signal SettingChanged. Only org.freedesktop.appearance color-scheme
is known (0 no preference, 1 dark, 2 light). Its own method SetColorScheme(u) changes the value and
signals the change, as a desktop does when the user switches. With --older it is a portal of
version 1, which has no ReadOne. Each call it answers is printed as a line.
Imported, SettingsPortal runs it for a check.
"""

import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "app.corvane.tests.PortalControl"
APPEARANCE = "org.freedesktop.appearance"
KEY = "color-scheme"
START_LIMIT_S = 10

SERVICE_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="app.corvane.tests.PortalControl">
    <method name="SetColorScheme"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def serve(scheme, older):
    value = [scheme]
    not_found = "org.freedesktop.portal.Error.NotFound"

    def on_call(connection, _sender, _path, _interface, method, parameters, invocation):
        print(method, parameters.unpack(), flush=True)
        if method == "ReadOne" and older:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne in version 1")
        elif method in ("Read", "ReadOne"):
            name_space, key = parameters.unpack()
            if (name_space, key) != (APPEARANCE, KEY):
                invocation.return_dbus_error(not_found, "Requested setting not found")
                return
            inner = GLib.Variant("u", value[0])
            answer = GLib.Variant("v", inner) if method == "Read" else inner
            invocation.return_value(GLib.Variant("(v)", (answer,)))
        elif method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({APPEARANCE: {KEY: GLib.Variant("u", value[0])}},)))
        elif method == "SetColorScheme":
            value[0] = parameters.unpack()[0]
            invocation.return_value(None)
            connection.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                                   GLib.Variant("(ssv)", (APPEARANCE, KEY, GLib.Variant("u", value[0]))))

    def on_property(*_args):
        return GLib.Variant("u", 1 if older else 2)

    def on_bus(connection, _name):
        for info in Gio.DBusNodeInfo.new_for_xml(SERVICE_XML).interfaces:
            connection.register_object(PATH, info, on_call, on_property, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, None,
                     lambda *_: sys.exit(1))
    GLib.MainLoop().run()


class SettingsPortal:
    """The stand-in portal for one check, saying `scheme` until told otherwise."""

    def __init__(self, case, scheme, older=False):
        from harness import wait_until

        self.case = case
        self.log = case.root / "portal.log"
        args = ["/usr/bin/python3", __file__, str(scheme)] + (["--older"] if older else [])
        self.process = case.spawn(args, "portal")
        wait_until("the settings portal on the bus", self._owner_is_ours, START_LIMIT_S)

    def _call(self, dest, path, method, *args):
        """A method call on the check's session bus (a GNOME check's is the shell's own)."""
        return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                               method, *args], capture_output=True, text=True, timeout=10,
                              env=self.case.environment())

    def _owner_is_ours(self):
        done = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", NAME)
        return done.returncode == 0 and done.stdout.strip() == f"(uint32 {self.process.pid},)"

    def set_color_scheme(self, scheme):
        """The user switches: the value changes and SettingChanged goes out."""
        done = self._call(NAME, PATH, f"{CONTROL}.SetColorScheme", str(scheme))
        assert done.returncode == 0, f"the portal did not take the change: {done.stderr.strip()}"

    def calls(self):
        """The names of the methods the portal was asked, in order."""
        lines = self.log.read_text(errors="replace").splitlines() if self.log.exists() else []
        return [line.split(" ", 1)[0] for line in lines if line and not line.startswith(" ")]


if __name__ == "__main__":
    serve(int(sys.argv[1]), "--older" in sys.argv[2:])
