"""The tray item as a desktop panel sees it over D-Bus.

Run as a program, this module is a small StatusNotifierWatcher: it owns
org.kde.StatusNotifierWatcher on the session bus, takes the registrations of tray items and
announces itself as having a host, which is all the indicator library needs to publish its item
there instead of falling back to an old-style tray icon. Imported, it reads an item's menu over
com.canonical.dbusmenu and clicks its entries, as a panel would.
"""

import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
CALL_LIMIT_MS = 3000

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


# ---- the watcher (run as a program) ---------------------------------------------------------


class Watcher:
    def __init__(self, refuse=0):
        self.items = []  # "<bus name><object path>", as panels list them
        self.connection = None
        self.refuse = refuse  # registrations answered with an error, as a watcher still starting may

    def on_bus(self, connection, _name):
        self.connection = connection
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object(WATCHER_PATH, info, self.on_call, self.on_property, None)
        # Items that go away leave the list, so a later copy of the app is the only one there.
        connection.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            None, Gio.DBusSignalFlags.NONE, self.on_owner_changed)

    def on_name(self, _connection, _name):
        print("ready", flush=True)

    def on_name_lost(self, _connection, _name):
        print("could not own " + WATCHER_NAME, flush=True)
        sys.exit(1)

    def on_call(self, connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem" and self.refuse > 0:
            self.refuse -= 1
            print("refused " + parameters.unpack()[0], flush=True)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not ready for items yet")
            return
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # Items register either an object path (on their own connection) or a bus name.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in self.items:
                self.items.append(item)
                connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                       GLib.Variant("(s)", (item,)))
            print("registered " + item, flush=True)
        invocation.return_value(None)

    def on_property(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_owner_changed(self, connection, _sender, _path, _interface, _signal, parameters):
        name, _old, new = parameters.unpack()
        if new or not name.startswith(":"):
            return
        for item in [i for i in self.items if i.startswith(name + "/")]:
            self.items.remove(item)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                   GLib.Variant("(s)", (item,)))


def serve_watcher(refuse=0):
    watcher = Watcher(refuse)
    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     watcher.on_bus, watcher.on_name, watcher.on_name_lost)
    GLib.MainLoop().run()


# ---- what the tests use ---------------------------------------------------------------------


def _bus(bus=None):
    """The given connection, or this process's session bus."""
    return bus or Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(bus_name, path, interface, method, parameters, reply_type, bus=None):
    return _bus(bus).call_sync(bus_name, path, interface, method, parameters,
                            GLib.VariantType.new(reply_type) if reply_type else None,
                            Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None)


def _property(bus_name, path, interface, name, bus=None):
    reply = _call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (interface, name)), "(v)", bus)
    return reply.unpack()[0]


def owner_pid(bus_name):
    """The process that owns bus_name, or None when nobody does."""
    try:
        return _pid_of(bus_name)
    except GLib.Error:
        return None


def registered_items(bus=None):
    return _property(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisteredStatusNotifierItems", bus)


def _pid_of(bus_name, bus=None):
    reply = _call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (bus_name,)), "(u)", bus)
    return reply.unpack()[0]


class TrayItem:
    """One process's tray item: its properties and its menu, on `bus` (this process's session
    bus when not given)."""

    def __init__(self, bus_name, path, bus=None):
        self.bus_name = bus_name
        self.path = path
        self.bus = bus
        self.menu_path = self.property("Menu")

    def property(self, name):
        return _property(self.bus_name, self.path, ITEM_INTERFACE, name, self.bus)

    def layout(self):
        """The menu as a list of entries: dicts with id, type, label, enabled, visible."""
        reply = _call(self.bus_name, self.menu_path, MENU_INTERFACE, "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))", self.bus)
        _revision, (_root, _props, children) = reply.unpack()
        return _entries(children)

    def submenu_entries(self, label_start):
        """The visible entries of the submenu opened by the entry starting with label_start."""
        return [e for e in self.entry(label_start)["children"] if e["visible"]]

    def click_in(self, submenu_label, label_start):
        """Clicks an entry of a submenu, as a panel does once the submenu is open."""
        for entry in self.submenu_entries(submenu_label):
            if entry["label"].startswith(label_start):
                self._clicked(entry)
                return
        raise AssertionError(f"no entry starting with {label_start!r} in {submenu_label!r}")

    def visible_entries(self):
        return [e for e in self.layout() if e["visible"]]

    def entry(self, label_start):
        for e in self.visible_entries():
            if e["label"].startswith(label_start):
                return e
        raise AssertionError(f"no menu entry starting with {label_start!r} in {self.labels()}")

    def labels(self):
        return [e["label"] if e["type"] != "separator" else "---" for e in self.visible_entries()]

    def click(self, label_start):
        self._clicked(self.entry(label_start))

    def _clicked(self, entry):
        _call(self.bus_name, self.menu_path, MENU_INTERFACE, "Event",
              GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), int(time.time()))), None, self.bus)


def _entries(children):
    entries = []
    for child in children:
        item_id, props, sub = child
        entries.append({
            "id": item_id,
            "type": props.get("type", "standard"),
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "toggle": props.get("toggle-type", ""),
            "checked": props.get("toggle-state", 0) == 1,
            "children": _entries(sub),
        })
    return entries


def _split_item(item):
    """A registered item as a watcher lists it: "NAME/PATH", "NAME@/PATH" or a bare bus name, which
    serves the item at its usual path."""
    slash = item.find("/")
    if slash < 0:
        return item, "/StatusNotifierItem"
    return item[:slash].removesuffix("@"), item[slash:]


def item_of_process(pid, bus=None):
    """The tray item registered by the process pid, or None."""
    for item in registered_items(bus):
        bus_name, path = _split_item(item)
        try:
            if _pid_of(bus_name, bus) == pid:
                return TrayItem(bus_name, path, bus)
        except GLib.Error:
            continue  # that item's owner has just gone
    return None


if __name__ == "__main__":
    # --refuse N: the first N registrations are answered with an error.
    serve_watcher(int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[1] == "--refuse" else 0)
