"""The app on a real GNOME Shell (Wayland, headless): its tray item in the top bar, the window a
start from the app grid raises over another window and the launcher it is matched to; and with no
tray host, the notice of a hidden start, a close that quits, and a close during a setup run.

WITH_TRAY runs in a shell with the AppIndicator extension, WITHOUT_TRAY in one without it, in
that order (the last check turns the extension on).
"""

import json
import subprocess
import time

import processes
import tray_bus
from check_policy import wait_flag, wait_status
from check_style import gnome_shell_header_bar_and_page_follow_the_portal
from gi.repository import GLib
from gnome_session import LAUNCHER_ID, TOP_BAR_ROWS, TRAY_EXTENSION, process_gone
from harness import CheckFailed, wait_until

START_LIMIT_S = 30  # a start from the app grid takes 10 s on a loaded two-core machine
ITEM_LIMIT_S = 15
FOCUS_LIMIT_S = 5  # once shown
NOTICE_LIMIT_S = 20  # the app waits 8 s for a tray host before it tells the user
QUIT_LIMIT_S = 10
RUN_LIMIT_S = 20
FIRST_STEP_LIMIT_S = 15  # the GL driver and the page load first
STAYS_S = 2
MIN_GLYPH_PIXELS = 30  # a 16 px glyph one can make out, not a few stray dots
IDLE_MINUTE_MS = 3000  # how long the idle choices' "minute" lasts here
NO_HOST_TITLE = "Corvane is running"
RUN_GOES_ON_TITLE = "Corvane quits when setup is done"


def app_window(case, pid, what, limit_s=START_LIMIT_S):
    """The app's window, shown and known to the shell."""
    return wait_until(what, lambda: next((w for w in case.gnome.windows_of(pid) if not w["hidden"]), None), limit_s,
                      0.2)


def started_from_app_grid(case):
    """Starts the installed launcher from the app grid; answers the pid of the app whose window shows."""
    before = set(case.app_processes())
    case.gnome.launch_from_app_grid()
    window = wait_until("a window of the app started from the app grid",
                        lambda: next((w for w in case.gnome.windows() if w["app_id"] == "app.corvane.engine"
                                      and not w["hidden"]), None), START_LIMIT_S, 0.2)
    app = processes.app_of(window["pid"])
    assert app not in before, f"the window belongs to an older process: {window}"
    return app


def wait_no_setup_step(case, pid):
    """Waits until the page's first setup steps (status, then the requirements check) have ended:
    no process of the bundle runs beside the app and its window process, twice in a row."""
    def alone():
        return not [p for p in case.app_processes() if p != pid and p not in processes.window_processes(pid)]

    def settled():
        if not alone():
            return False
        time.sleep(0.5)
        return alone()

    # The page starts its steps only once its web side is up, which can take seconds after the
    # window shows: see one start first, or "settled" comes before the steps do. A step so quick
    # that no look catches it has ended anyway, so not seeing one is no failure.
    try:
        wait_until("the page's first setup step starting", lambda: not alone(),
                   FIRST_STEP_LIMIT_S, 0.05)
    except CheckFailed:
        pass
    wait_until("the page's first setup steps ending", settled, RUN_LIMIT_S, 0.2)


def top_bar(case, label):
    """A picture of the top bar, in the check's folder."""
    picture = case.gnome.screenshot(case.root / "screen.png")
    strip = case.root / f"{label}.png"
    subprocess.run(["convert", str(picture), "-crop", f"x{TOP_BAR_ROWS}+0+0", "+repage", str(strip)], check=True,
                   timeout=20)
    return strip


# ---- with a tray host ------------------------------------------------------------------------


def glyph_pixels(strip, item):
    """Pixels of the top bar picture inside the item that stand out from the dark bar."""
    crop = f"{item['width']}x{item['height']}+{item['x']}+{item['y']}"
    measured = subprocess.run(["convert", str(strip), "-crop", crop, "+repage", "-colorspace", "gray",
                               "-threshold", "50%", "-format", "%[fx:round(mean*w*h)]", "info:"],
                              capture_output=True, text=True, check=True, timeout=20)
    return int(measured.stdout.strip())


def gnome_tray_item_shows_in_the_top_bar(case):
    app = case.start_app("--hidden")
    items = wait_until("the app's item placed in the top bar",
                       lambda: [i for i in case.gnome.tray_items() if i["shown"] and i["x"] is not None],
                       ITEM_LIMIT_S, 0.2)
    assert len(items) == 1 and items[0]["id"] == "main", f"the app's one item expected: {items}"
    item = items[0]
    assert item["width"] > 0 and item["height"] > 0, f"the item takes no room: {item}"
    pixels = []
    try:
        wait_until("the item's glyph drawn in the top bar",
                   lambda: pixels.append(glyph_pixels(top_bar(case, "top-bar"), item)) or pixels[-1] >= MIN_GLYPH_PIXELS,
                   ITEM_LIMIT_S, 0.5)
    finally:
        case.keep(case.root / "top-bar.png", "top-bar")
        case.note(f"item {item['role']}, {item['width']}x{item['height']} px, glyph pixels {pixels[-1:]}")
    assert not case.gnome.windows_of(app.pid), "a hidden start showed a window"


def gnome_app_grid_focuses_the_window_over_another(case):
    """The app runs hidden; another window has the focus; a start from the app grid gives the
    app's window the focus (through the activation token the shell hands the new process)."""
    app = case.start_app("--hidden")
    wait_until("the app's tray item", case.gnome.tray_items, ITEM_LIMIT_S, 0.2)
    foot = case.start_foot()
    launched = time.monotonic()
    case.gnome.launch_from_app_grid()
    shown = wait_until("the app's window shown", lambda: case.gnome.windows_of(app.pid), START_LIMIT_S, 0.2)
    case.note(f"shown {time.monotonic() - launched:.1f} s after the start from the app grid")
    try:
        window = wait_until("the app's window focused",
                            lambda: next((w for w in case.gnome.windows_of(app.pid) if w["focus"]), None),
                            FOCUS_LIMIT_S, 0.2)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the shell's windows: {case.gnome.windows()}; first seen {shown}")
    case.shot("focused")
    assert not any(w["focus"] for w in case.gnome.windows_of(foot.pid)), "the terminal kept the focus"
    assert window["app_id"] == "app.corvane.engine", f"the window's app id: {window}"

    # With a tray host, closing only hides: the app goes on in the tray.
    case.gnome.close_windows_of(app.pid)
    wait_until("the window hiding", lambda: not case.gnome.windows_of(app.pid), QUIT_LIMIT_S, 0.2)
    time.sleep(STAYS_S)
    assert app.poll() is None, f"the app ended with {app.returncode} on a close with a tray host"


def gnome_window_matches_the_installed_launcher(case):
    pid = started_from_app_grid(case)
    window = app_window(case, pid, "the app's window")
    assert window["launcher"] == LAUNCHER_ID, f"the shell matched the window to {window['launcher']!r}: {window}"


def move_pointer(gnome):
    """A user's hand on the mouse, through the compositor's remote-desktop API: input the
    compositor counts as the user's, as it counts a real mouse."""
    desktop = "org.gnome.Mutter.RemoteDesktop"
    session = gnome.call(desktop, "/org/gnome/Mutter/RemoteDesktop", desktop, "CreateSession", None, "(o)")[0]
    gnome.call(desktop, session, desktop + ".Session", "Start")
    try:
        for step in (5.0, -5.0):
            gnome.call(desktop, session, desktop + ".Session", "NotifyPointerMotionRelative",
                       GLib.Variant("(dd)", (step, step)))
    finally:
        gnome.call(desktop, session, desktop + ".Session", "Stop")


def idle_time_ms(gnome):
    monitor = "org.gnome.Mutter.IdleMonitor"
    return gnome.call(monitor, "/org/gnome/Mutter/IdleMonitor/Core", monitor, "GetIdletime", None, "(t)")[0]


def gnome_in_use_pauses_on_input_and_resumes_when_idle(case):
    """With "Pause while this computer is in use" on, input the compositor sees pauses new jobs
    and the idle time it counts lifts the pause: the compositor's idle and user-active watches."""
    settings = case.home / ".config" / "corvane" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[jobs]\npause-while-in-use=true\nidle-minutes=1\n")
    try:
        case.start_engine()
        app = case.start_app("--hidden", env={"CORVANE_IDLE_MINUTE_MS": str(IDLE_MINUTE_MS)})
        item = wait_until("the app's tray item", lambda: tray_bus.item_of_process(app.pid, case.gnome.bus),
                          ITEM_LIMIT_S, 0.2)
        idle_limit_s = IDLE_MINUTE_MS / 1000 + 10
        wait_flag(case, None, "no pause once the compositor has seen no input for the idle time", idle_limit_s)
        wait_status(item, "Corvane: ready", "the engine answering, not in use")

        move_pointer(case.gnome)
        moved = time.monotonic()
        case.note(f"idle time after the pointer motion: {idle_time_ms(case.gnome)} ms")
        wait_flag(case, "paused while you are using this computer\n", "the flag written on input", 5)
        wait_status(item, "Corvane: ready \u00b7 Paused: you are using this computer", "the status line saying why")
        wait_flag(case, None, "resumed after the idle time", idle_limit_s)
        resumed = time.monotonic() - moved
        case.note(f"resumed {resumed:.1f} s after the motion (idle time {IDLE_MINUTE_MS / 1000:g} s)")
        assert resumed >= IDLE_MINUTE_MS / 1000 - 0.5, f"resumed after {resumed:.1f} s, before the idle time"
        wait_status(item, "Corvane: ready", "the status line back to ready")
    finally:
        settings.unlink(missing_ok=True)
        (case.corv / "worker.pause").unlink(missing_ok=True)


# The buttons and menu entries of a process's windows as the accessibility bus has them: role,
# name, description, whether showing; with "press", the button named Menu is pressed first. Run in the shell's
# environment, whose session bus starts the accessibility bus on demand.
CONTROLS_SCRIPT = """
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
Atspi.init()
desktop, found = Atspi.get_desktop(0), []
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or str(app.get_process_id()) not in sys.argv[1].split(","):
        continue
    stack = [(app, 0)]
    while stack and len(found) < 200:
        node, depth = stack.pop()
        role = node.get_role_name()
        if role.endswith("button") or role.endswith("menu item"):
            found.append([role, node.get_name() or "", node.get_description() or "",
                          node.get_state_set().contains(Atspi.StateType.SHOWING)])
            if sys.argv[2:] == ["press"] and role == "toggle button" and node.get_name() == "Menu":
                node.do_action(0)
        if depth < 12 and role != "document web":
            stack.extend((node.get_child_at_index(k), depth + 1) for k in range(node.get_child_count()))
print(json.dumps(found))
"""


def window_controls(case, pid, *press):
    env = dict(case.gnome.env)
    env.pop("NO_AT_BRIDGE", None)
    pids = ",".join(str(p) for p in processes.tree(pid))  # the window has a process of its own
    done = subprocess.run(["/usr/bin/python3", "-c", CONTROLS_SCRIPT, pids, *press], env=env, capture_output=True,
                          text=True, timeout=20)
    if done.returncode != 0:
        raise CheckFailed(f"the accessibility bus could not be read: {done.stderr.strip()[-400:]}")
    return json.loads(done.stdout)


def gnome_window_has_a_menu_button_in_its_header_bar(case):
    """On GNOME the window carries its own menu, in a header bar, as GNOME's own apps do."""
    app = case.start_app(env={"XDG_CURRENT_DESKTOP": "GNOME", "NO_AT_BRIDGE": None})
    app_window(case, app.pid, "the app's window")
    buttons = wait_until("the window's menu button on the accessibility bus",
                         lambda: [c for c in window_controls(case, app.pid) if c[0] == "toggle button"
                                  and c[1] == "Menu"], START_LIMIT_S, 0.5)
    case.note(f"menu button: {buttons[0]}")
    assert not [c for c in window_controls(case, app.pid) if c[0].endswith("menu item") and c[3]], \
        "the menu shows before its button is pressed"
    window_controls(case, app.pid, "press")
    entries = wait_until("the menu's entries shown", lambda: [c[1] for c in window_controls(case, app.pid)
                                                               if c[0].endswith("menu item") and c[3]],
                         ITEM_LIMIT_S, 0.5)
    case.shot("menu")
    for wanted in ("Corvane: engine not running", "Pause new jobs", "Quit Corvane"):
        assert wanted in entries, f"{wanted!r} is not in the window's menu: {entries}"


# ---- without a tray host ---------------------------------------------------------------------


def gnome_close_without_tray_host_quits(case):
    """Opened from the app grid and closed: with nothing to show a tray item, nothing would be
    left to reach the app by, so the process ends."""
    pid = started_from_app_grid(case)
    wait_no_setup_step(case, pid)
    case.gnome.close_windows_of(pid)
    wait_until("the app quitting after its window closed", lambda: process_gone(pid), QUIT_LIMIT_S, 0.2)
    assert not case.app_processes(), f"processes of the app left: {case.app_processes()}"
    told = [n for n in case.gnome.notifications() if n[0] == RUN_GOES_ON_TITLE]
    assert not told, f"told of a setup run when none ran: {told}"


SYNC_START_LIMIT_S = 40  # the engine sync starts its run 15 s after launch


def gnome_close_during_setup_run_hides_then_quits(case):
    """A close while a setup step runs hides the window and says so; the app ends with the run."""
    # The engine sync's "update" is held: a run that changes something, which the page's quick
    # "check" and "status" are not.
    app = case.start_app(app=case.bundle_with_held_step("update"))
    app_window(case, app.pid, "the app's window")
    wait_until("the engine sync's update starting", lambda: case.step_held("update"), SYNC_START_LIMIT_S, 0.2)

    case.gnome.close_windows_of(app.pid)
    wait_until("the window hiding", lambda: not case.gnome.windows_of(app.pid), QUIT_LIMIT_S, 0.2)
    told = wait_until("a notification that the app goes on until setup is done",
                      lambda: [n for n in case.gnome.notifications() if n[0] == RUN_GOES_ON_TITLE], NOTICE_LIMIT_S,
                      0.3)
    case.note(f"told: {told[0]}")
    assert app.poll() is None, f"the app ended with {app.returncode} during the run"

    case.release_step("update")
    wait_until("the update ending", lambda: any(c.startswith("update -> ") for c in case.script_calls()), RUN_LIMIT_S,
               0.2)
    try:
        code = app.wait(QUIT_LIMIT_S)
    except Exception as timeout:
        raise CheckFailed(f"the app did not quit when the run ended: {timeout}")
    assert code == 0, f"the app ended with {code}"
    assert len(told) == 1, f"told more than once: {told}"


def gnome_hidden_start_without_tray_host_notifies_until_a_host_comes(case):
    """A start at login with no tray host says how to open the app, in GNOME's own banner; when
    the AppIndicator extension comes later, the item shows and the notice is withdrawn."""
    app = case.start_app("--hidden")
    started = time.monotonic()
    seen = wait_until("the notice in the message tray",
                      lambda: [n for n in case.gnome.notifications() if n[0] == NO_HOST_TITLE], NOTICE_LIMIT_S, 0.3)
    case.note(f"notified after {time.monotonic() - started:.1f} s: {seen[0]}")
    case.shot("notice")
    assert "applications menu" in seen[0][1], f"the notice does not say how to open the app: {seen[0]}"
    assert not case.gnome.windows_of(app.pid), "a hidden start showed a window"

    case.gnome.enable_extension(TRAY_EXTENSION)
    wait_until("the app's item shown in the top bar once the extension is on",
               lambda: [i for i in case.gnome.tray_items() if i["shown"]], ITEM_LIMIT_S, 0.2)
    wait_until("the notice withdrawn", lambda: not [n for n in case.gnome.notifications() if n[0] == NO_HOST_TITLE],
               QUIT_LIMIT_S, 0.3)
    case.keep(top_bar(case, "late-host"), "late-host")
    assert app.poll() is None, f"the app ended with {app.returncode}"


WITH_TRAY = [
    gnome_tray_item_shows_in_the_top_bar,
    gnome_app_grid_focuses_the_window_over_another,
    gnome_window_matches_the_installed_launcher,
    gnome_in_use_pauses_on_input_and_resumes_when_idle,
    gnome_window_has_a_menu_button_in_its_header_bar,
    gnome_shell_header_bar_and_page_follow_the_portal,
]

WITHOUT_TRAY = [
    gnome_close_without_tray_host_quits,
    gnome_close_during_setup_run_hides_then_quits,
    gnome_hidden_start_without_tray_host_notifies_until_a_host_comes,
]
