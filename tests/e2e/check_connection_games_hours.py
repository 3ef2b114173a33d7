"""When jobs run, for the connection, games and the hours: python3-dbusmock's networkmanager
template on a private system bus with its Metered property added (GIO's NetworkManager monitor
reads it), a mock GameMode object on the session bus, and the app started at a faked local time
(libfaketime) for the hours. Each check reads the pause flag, the tray menu and its status line
over dbusmenu, and the settings file."""

import subprocess
import time

from check_policy import (LIFT_MS, FLAG_LIMIT_S, WHEN, flag_text, gdbus, mock, settings_file, start,
                          system_bus, wait_flag, wait_status)
from harness import CheckSkipped, wait_until

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
GAMEMODE = "com.feralinteractive.GameMode"
GAMEMODE_PATH = "/com/feralinteractive/GameMode"
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
HOURS = "Hours to run jobs"
LIFT_LIMIT_S = LIFT_MS / 1000 + FLAG_LIMIT_S


def call(case, bus, dest, path, method, *args):
    assert gdbus("call", f"--{bus}", "--dest", dest, "--object-path", path, "--method", method, *args,
                 env=case.environment()), f"{method} {args} on {dest} failed"


def metered(case, value, add=False):
    """NetworkManager's Metered: 1 yes, 2 no, 3 guess yes, 4 guess no."""
    method = "org.freedesktop.DBus.Mock.AddProperty" if add else "org.freedesktop.DBus.Properties.Set"
    call(case, "system", NM, NM_PATH, method, NM, "Metered", f"<uint32 {value}>")


def entries(item, *path):
    """The visible entries of a submenu inside submenus, by the labels' starts."""
    found = item.visible_entries()
    for label in path:
        found = [e for e in found if e["visible"] and e["label"].startswith(label)][0]["children"]
    return {e["label"]: e for e in found if e["visible"]}


def metered_connection_pauses(case):
    system_bus(case)
    # GIO takes NetworkManager's monitor only when NetworkManager is on the bus as the app starts.
    mock(case, "networkmanager", NM, {})
    metered(case, 1, add=True)
    case.start_engine()
    app, item = start(case)
    wait_flag(case, "paused while on a metered connection\n", "the flag written on a metered connection")
    wait_status(item, "Corvane: ready \u00b7 Paused: on a metered connection", "the status line saying why")
    assert entries(item, WHEN)["Pause on metered connections"]["checked"], "on by default"

    metered(case, 2)
    time.sleep(LIFT_MS / 1000 / 2)
    assert flag_text(case) == "paused while on a metered connection\n", "lifted before the delay"
    wait_flag(case, None, "lifted once unmetered for the delay", LIFT_LIMIT_S)
    wait_status(item, "Corvane: ready", "the status line back to ready")

    metered(case, 3)  # NetworkManager's guess counts too
    wait_flag(case, "paused while on a metered connection\n", "paused on a guessed metered connection")
    item.click("Resume new jobs")
    wait_flag(case, None, "the user's resume wins")

    item.click_in(WHEN, "Pause on metered connections")
    wait_until("the choice stored", lambda: "pause-on-metered=false" in (settings_file(case) or ""), 3)
    metered(case, 2)
    time.sleep(LIFT_MS / 1000 + 1)
    metered(case, 1)
    time.sleep(2)
    assert flag_text(case) is None, f"turned off, yet the flag holds {flag_text(case)!r}"


def start_gamemode(case, clients):
    process = case.spawn(["/usr/bin/python3", "-m", "dbusmock", GAMEMODE, GAMEMODE_PATH, GAMEMODE], "gamemode")
    wait_until("the GameMode mock on the session bus", lambda: gdbus(
        "call", "--session", "--dest", GAMEMODE, "--object-path", GAMEMODE_PATH, "--method",
        "org.freedesktop.DBus.Peer.Ping", env=case.environment()), 10, 0.2)
    call(case, "session", GAMEMODE, GAMEMODE_PATH, "org.freedesktop.DBus.Mock.AddProperty", GAMEMODE,
         "ClientCount", f"<int32 {clients}>")
    return process


def game_clients(case, clients):
    call(case, "session", GAMEMODE, GAMEMODE_PATH, "org.freedesktop.DBus.Properties.Set", GAMEMODE, "ClientCount",
         f"<int32 {clients}>")


def a_game_pauses(case):
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        raise CheckSkipped("python3-dbusmock is missing (scripts/setup installs it)")
    gamemode = start_gamemode(case, 0)
    case.start_engine()
    app, item = start(case)
    wait_status(item, "Corvane: ready", "no game: ready")
    assert flag_text(case) is None

    game_clients(case, 1)
    wait_flag(case, "paused while a game runs\n", "the flag written while a game runs")
    wait_status(item, "Corvane: ready \u00b7 Paused: a game is running", "the status line saying why")
    case.shot("game")
    game_clients(case, 0)
    wait_flag(case, None, "lifted after the game", LIFT_LIMIT_S)

    # GameMode goes away in the middle of a game: cannot tell, which never keeps a pause.
    game_clients(case, 2)
    wait_flag(case, "paused while a game runs\n", "a game again")
    gamemode.terminate()
    gamemode.wait(5)
    wait_flag(case, None, "lifted once GameMode is gone", LIFT_LIMIT_S)

    # GameMode that comes back is heard again.
    start_gamemode(case, 0)
    game_clients(case, 1)
    wait_flag(case, "paused while a game runs\n", "GameMode back, a game running")


def hours_at_a_faked_time(case):
    """The app believes it is 21:59:50 UTC with "Only at night" chosen: paused until 22:00, then
    jobs run once the lift delay has passed after 22:00."""
    import os
    if not os.path.exists(FAKETIME_LIB):
        raise CheckSkipped("libfaketime is missing (scripts/setup installs faketime)")
    settings = case.home / ".config" / "corvane" / "settings.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text("[jobs]\nhours=night\n")
    case.start_engine()
    started = time.monotonic()
    # The library under the app itself (not the faketime program), so the app keeps its own pid.
    case.extra_env.update(TZ="UTC", LD_PRELOAD=FAKETIME_LIB, FAKETIME="@2026-12-16 21:59:50")
    app, item = start(case)
    del case.extra_env["LD_PRELOAD"], case.extra_env["FAKETIME"]
    wait_flag(case, "paused while outside the chosen hours\n", "paused outside the night")
    wait_status(item, "Corvane: ready \u00b7 Paused: outside the chosen hours until 22:00", "when jobs start again")
    choices = entries(item, WHEN, HOURS)
    assert choices["Only at night (22:00 to 7:00)"]["checked"], f"the hours submenu reads {list(choices)}"
    assert "Custom hours (settings.ini)" not in choices, "custom hours shown without any in the file"
    case.shot("outside-hours")
    remaining = 10 + LIFT_MS / 1000 - (time.monotonic() - started)
    wait_flag(case, None, "jobs run after 22:00 and the lift delay", remaining + FLAG_LIMIT_S)
    wait_status(item, "Corvane: ready", "the status line back to ready")

    # "Any time" from the nested submenu, then outside working hours: a Wednesday evening, no pause.
    item._clicked(entries(item, WHEN, HOURS)["Any time"])
    wait_until("the choice stored", lambda: "hours=any" in (settings_file(case) or ""), 3)
    item._clicked(entries(item, WHEN, HOURS)["Only outside working hours (evenings and weekends)"])
    wait_until("the choice stored", lambda: "hours=outside-working-hours" in (settings_file(case) or ""), 3)
    time.sleep(1)
    assert flag_text(case) is None, "a Wednesday night is outside working hours"


CHECKS = [metered_connection_pauses, a_game_pauses, hours_at_a_faked_time]
