"""When jobs run, against real or standard-mock sources: UPower and power-profiles-daemon as
python3-dbusmock templates on a private system bus, real idle time on the X display (moved by
xdotool), and the app's own clock for a snooze across a restart. Each check reads the pause flag,
the tray menu over dbusmenu and the settings file."""

import json
import re
import subprocess
import time

from harness import CheckSkipped, wait_for_value, wait_until

ITEM_LIMIT_S = 10
LIFT_MS = 3000  # the lift delay, shortened from its minute
IDLE_MINUTE_MS = 4000  # how long the idle choices' "minute" lasts here
POLL_S = 3
FLAG_LIMIT_S = 8  # a source's signal to the flag; a poll of the engine is not needed for it
STATUS_LIMIT_S = 10  # two polls and a health request's limit
WHEN = "When to run jobs"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/><allow eavesdrop="true"/></policy>
</busconfig>
"""


def system_bus(case):
    """A private system bus for this check; what the check starts afterwards uses it."""
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        raise CheckSkipped("python3-dbusmock is missing (scripts/setup installs it)")
    socket = case.root / "system_bus"
    config = case.root / "system-bus.conf"
    config.write_text(BUS_CONFIG.format(socket=socket))
    case.spawn(["dbus-daemon", "--nofork", f"--config-file={config}"], "system-bus")
    wait_until("the private system bus", socket.exists, 5)
    case.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={socket}"


def mock(case, template, bus_name, parameters):
    case.spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template,
                "-p", json.dumps(parameters)], template)
    wait_until(f"the {template} mock on the bus", lambda: gdbus("call", "--system", "--dest", "org.freedesktop.DBus",
                                                                  "--object-path", "/org/freedesktop/DBus",
                                                                  "--method", "org.freedesktop.DBus.GetNameOwner",
                                                                  bus_name, env=case.environment()), 10, 0.2)


def gdbus(*args, env):
    done = subprocess.run(["gdbus", *args], env=env, capture_output=True, text=True, timeout=10)
    return done.returncode == 0


def set_property(case, bus_name, path, interface, name, value):
    assert gdbus("call", "--system", "--dest", bus_name, "--object-path", path, "--method",
                 "org.freedesktop.DBus.Properties.Set", interface, name, value, env=case.environment()), \
        f"could not set {name} to {value}"


def on_battery(case, value):
    set_property(case, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
                 "<true>" if value else "<false>")


def flag_text(case):
    flag = case.corv / "worker.pause"
    try:
        return flag.read_text()
    except FileNotFoundError:
        return None


def wait_flag(case, wanted, what, limit_s=FLAG_LIMIT_S):
    wait_for_value(what, lambda: flag_text(case), wanted, limit_s, 0.1, "the flag held")


def wait_status(item, wanted, what):
    """wanted: the status line, or a compiled pattern it matches."""
    wait_for_value(what, lambda: item.visible_entries()[0]["label"], wanted, STATUS_LIMIT_S, 0.2,
                   "the status line read")


def settings_file(case):
    path = case.home / ".config" / "corvane" / "settings.ini"
    return path.read_text() if path.exists() else None


def start(case, *args):
    case.extra_env.update(CORVANE_LIFT_DELAY_MS=str(LIFT_MS), CORVANE_IDLE_MINUTE_MS=str(IDLE_MINUTE_MS))
    app = case.start_app("--hidden", *args)
    return app, case.tray_item(app, ITEM_LIMIT_S)


def battery_pauses_and_the_users_choice_wins(case):
    system_bus(case)
    mock(case, "upower", "org.freedesktop.UPower", {"OnBattery": False})
    case.start_engine()
    app, item = start(case)
    wait_status(item, "Corvane: ready", "the engine answering, on mains")
    assert flag_text(case) is None, f"on mains the flag holds {flag_text(case)!r}"

    on_battery(case, True)
    wait_flag(case, "paused while on battery\n", "the flag written on battery")
    wait_status(item, "Corvane: ready \u00b7 Paused: on battery", "the status line saying why")
    assert item.entry("Resume new jobs")
    case.shot("on-battery")

    on_battery(case, False)
    lifted = time.monotonic()
    time.sleep(LIFT_MS / 1000 / 2)
    assert flag_text(case) == "paused while on battery\n", "the pause lifted before its delay"
    wait_flag(case, None, "the flag deleted after the lift delay", LIFT_MS / 1000 + FLAG_LIMIT_S)
    case.note(f"lifted {time.monotonic() - lifted:.1f} s after mains came back (delay {LIFT_MS / 1000:g} s, "
              f"polled every {POLL_S} s)")
    wait_status(item, "Corvane: ready", "the status line back to ready")

    # The user's pause outlives a battery cycle.
    item.click("Pause new jobs")
    wait_flag(case, "paused from the menu bar\n", "the user's pause")
    on_battery(case, True)
    time.sleep(1)
    on_battery(case, False)
    time.sleep(LIFT_MS / 1000 + 2 * POLL_S)
    assert flag_text(case) == "paused from the menu bar\n", f"the flag holds {flag_text(case)!r}"
    wait_status(item, "Corvane: ready \u00b7 new jobs paused", "the user's pause on the status line")

    # Resumed by hand while on battery: jobs run until mains comes and battery comes back.
    on_battery(case, True)
    item.click("Resume new jobs")
    wait_flag(case, None, "the resume by hand")
    time.sleep(2 * POLL_S)
    assert flag_text(case) is None, "the user's resume was undone"
    on_battery(case, False)
    time.sleep(LIFT_MS / 1000 + POLL_S + 1)
    on_battery(case, True)
    wait_flag(case, "paused while on battery\n", "battery again after mains: paused again")

    # The policy turned off in the submenu: lifted at once, and stored.
    entries = {e["label"]: e for e in item.submenu_entries(WHEN)}
    assert entries["Pause while on battery"]["checked"], f"the submenu reads {list(entries)}"
    item.click_in(WHEN, "Pause while on battery")
    wait_flag(case, None, "the flag lifted when the policy is turned off", 3)
    wait_until("the settings file written", lambda: "pause-on-battery=false" in (settings_file(case) or ""), 3)
    wait_until("the item unchecked", lambda: not {e["label"]: e for e in item.submenu_entries(WHEN)}[
        "Pause while on battery"]["checked"], 3)
    item.click_in(WHEN, "Pause while on battery")
    wait_flag(case, "paused while on battery\n", "the policy on again")

    # A policy's pause goes with the app.
    item.click("Quit Corvane")
    assert app.wait(5) == 0
    assert flag_text(case) is None, f"after quit the flag holds {flag_text(case)!r}"


def power_saver_pauses(case):
    system_bus(case)
    mock(case, "power_profiles_daemon", "net.hadess.PowerProfiles", {"ActiveProfile": "power-saver"})
    case.start_engine()
    app, item = start(case)
    wait_flag(case, "paused while power saver is on\n", "the flag written in power-saver mode")
    wait_status(item, "Corvane: ready \u00b7 Paused: power saver is on", "the status line saying why")
    set_property(case, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles",
                 "ActiveProfile", "<'balanced'>")
    wait_flag(case, None, "the flag deleted after the lift delay", LIFT_MS / 1000 + FLAG_LIMIT_S)
    wait_status(item, "Corvane: ready", "the status line back to ready")


def in_use_pauses_on_x11(case):
    settings = case.home / ".config" / "corvane" / "settings.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text("[jobs]\npause-while-in-use=true\nidle-minutes=1\n")
    case.start_engine()
    app, item = start(case)
    entries = {e["label"]: e for e in item.submenu_entries(WHEN)}
    assert entries["Pause while this computer is in use"]["checked"] and entries["1 minute"]["checked"], \
        f"the stored settings do not show: {[(k, v['checked']) for k, v in entries.items()]}"
    wait_flag(case, None, "no pause once the display has had no input", IDLE_MINUTE_MS / 1000 + 12)
    subprocess.run(["xdotool", "mousemove", "200", "300"], check=True, timeout=5)
    subprocess.run(["xdotool", "mousemove", "260", "320"], check=True, timeout=5)
    wait_flag(case, "paused while you are using this computer\n", "the flag written on input",
              IDLE_MINUTE_MS / 1000 + 2)
    wait_status(item, "Corvane: ready \u00b7 Paused: you are using this computer", "the status line saying why")
    wait_flag(case, None, "resumed after the idle time", 2 * IDLE_MINUTE_MS / 1000 + 2)


def snooze_survives_a_restart(case):
    case.start_engine()
    app, item = start(case)
    wait_status(item, "Corvane: ready", "the engine answering")
    item.click_in(WHEN, "Pause for 3 hours")
    wait_until("the snooze's flag", lambda: (flag_text(case) or "").startswith("paused from the menu bar until "), 3)
    wait_status(item, re.compile(r"^Corvane: ready \u00b7 Paused for (3 h|2 h 59 min)$"), "the time left")
    left = {e["label"] for e in item.submenu_entries(WHEN)}
    assert "Paused for 3 h" in left or "Paused for 2 h 59 min" in left, f"the submenu shows {sorted(left)}"
    stored = settings_file(case) or ""
    assert "snooze-until=" in stored, f"the settings file holds {stored!r}"
    item.click("Quit Corvane")
    assert app.wait(5) == 0
    assert (flag_text(case) or "").startswith("paused from the menu bar until "), "the snooze ended with the app"

    app, item = start(case)
    wait_status(item, re.compile(r"^Corvane: ready \u00b7 Paused for 2 h 59 min$|^Corvane: ready \u00b7 Paused for 3 h$"),
                "the snooze after a restart")
    item.click_in(WHEN, "Resume now")
    wait_flag(case, None, "Resume now", 3)
    wait_until("the snooze gone from the settings", lambda: "snooze-until" not in (settings_file(case) or ""), 3)


CHECKS = [battery_pauses_and_the_users_choice_wins, power_saver_pauses, in_use_pauses_on_x11, snooze_survives_a_restart]
