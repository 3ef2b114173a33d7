"""A stand-in desktop notification service, so checks can see what the app tells the user.

Run as a program, it owns org.freedesktop.Notifications and prints one JSON line for each
notification: [summary, body], and {"closed": id} for each one the app withdraws (ids count from 1).
Imported, NotificationService runs it for a check and reads them.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
START_LIMIT_S = 10

SERVICE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve():
    counter = [0]

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            _app, _replaces, _icon, summary, body = parameters.unpack()[:5]
            print(json.dumps([summary, body]), flush=True)
            counter[0] += 1
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
        elif method == "CloseNotification":
            print(json.dumps({"closed": parameters.unpack()[0]}), flush=True)
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "corvane-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(connection, _name):
        info = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML).interfaces[0]
        connection.register_object(PATH, info, on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, None,
                     lambda *_: sys.exit(1))
    GLib.MainLoop().run()


class NotificationService:
    """The stand-in service for one check; its notifications as (summary, body) pairs."""

    def __init__(self, case):
        import tray_bus
        from harness import wait_until

        self.log = case.root / "notifications.log"
        process = case.spawn(["/usr/bin/python3", __file__], "notifications")
        wait_until("the notification service on the bus", lambda: tray_bus.owner_pid(NAME) == process.pid,
                   START_LIMIT_S)

    def received(self):
        lines = self.log.read_text(errors="replace").splitlines() if self.log.exists() else []
        return [tuple(json.loads(line)) for line in lines if line.startswith("[")]

    def closed(self):
        """The ids of the notifications the app withdrew, the first notification's being 1."""
        lines = self.log.read_text(errors="replace").splitlines() if self.log.exists() else []
        return [json.loads(line)["closed"] for line in lines if line.startswith("{")]


if __name__ == "__main__":
    serve()
