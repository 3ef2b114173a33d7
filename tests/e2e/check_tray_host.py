"""The tray item in a real StatusNotifier host (xfce4-panel): its icon stands out on a dark and a
light panel, it registers whichever starts first, app or panel, and again after the panel
crashed; and with no host at all, a hidden start says how to open the app, and a host that comes
later still shows the item.

CORVANE_TRAY_STARTS sets how many starts the start-order check makes in each order (default 5)."""

import os
import subprocess
import time
from pathlib import Path

import notify_bus
import tray_bus
import tray_panel
from harness import CheckFailed, wait_until

ITEM_LIMIT_S = 10
PAINT_LIMIT_S = 10
# WCAG's least contrast for the parts of a graphic needed to make it out (success criterion 1.4.11).
MIN_CONTRAST = 3.0
# Pixels at that contrast for a glyph one can make out at panel size, not a few stray dots.
MIN_CONTRASTED_PIXELS = 60
NOTICE_LIMIT_S = 15  # the app waits 8 s for a host, then notifies
NO_HOST_TITLE = "Corvane is running"
STARTS = int(os.environ.get("CORVANE_TRAY_STARTS", "5"))
SCREENSHOTS = os.environ.get("CORVANE_TRAY_SHOTS")  # a folder that keeps the panel pictures too


def wait_item(case, app, what):
    started = time.monotonic()
    try:
        item = wait_until(what, lambda: tray_bus.item_of_process(app.pid), ITEM_LIMIT_S, 0.05)
    except CheckFailed as failure:
        log = (case.root / "app.log").read_text(errors="replace").strip()
        raise CheckFailed(f"{failure}; the watcher lists {tray_bus.registered_items()}; app output: {log[-400:]!r}")
    return item, time.monotonic() - started


def stop_app(app):
    app.terminate()
    app.wait(5)


def panel_picture(case, name):
    whole = case.root / f"{name}-screen.png"
    subprocess.run(["import", "-window", "root", str(whole)], check=True, timeout=10)
    return tray_panel.panel_strip(whole, case.root / f"{name}.png")


def icon_contrast_on(case, dark):
    look = "dark" if dark else "light"
    tray_panel.Panel(case, dark).start()
    time.sleep(1)  # the panel draws itself
    before = panel_picture(case, "panel-empty")
    app = case.start_app("--hidden")
    wait_item(case, app, f"the item registered with the {look} panel")
    measured = []

    def drawn():
        after = panel_picture(case, f"tray-{look}")
        measured[:] = [tray_panel.IconContrast(before, after)]
        return measured[0].pixels_at_least(MIN_CONTRAST) >= MIN_CONTRASTED_PIXELS

    try:
        wait_until(f"the icon drawn with {MIN_CONTRASTED_PIXELS} pixels at {MIN_CONTRAST:g}:1 on the {look} panel",
                   drawn, PAINT_LIMIT_S, 0.5)
    finally:
        picture = case.root / f"tray-{look}.png"
        if picture.exists():
            case.keep(picture, f"tray-{look}")
            if SCREENSHOTS:
                tray_panel.save(picture, Path(SCREENSHOTS) / f"tray-{look}.png")
        if measured:
            case.note(f"{look} panel: {measured[0].describe()}")
    stop_app(app)


def tray_icon_stands_out_on_a_dark_panel(case):
    icon_contrast_on(case, dark=True)


def tray_icon_stands_out_on_a_light_panel(case):
    icon_contrast_on(case, dark=False)


def tray_item_registers_whatever_starts_first(case):
    """The real panel: the app before the panel, the panel before the app, both at once, and the
    panel crashing and coming back under a running app."""
    panel = tray_panel.Panel(case, dark=True)
    times = {"panel first": [], "app first": [], "same moment": [], "after a panel crash": []}
    for _ in range(STARTS):
        panel.start()
        app = case.start_app("--hidden")
        times["panel first"].append(wait_item(case, app, "the item with the panel already there")[1])
        panel.crash()
        panel.start()
        times["after a panel crash"].append(wait_item(case, app, "the item again after the panel came back")[1])
        stop_app(app)
        panel.crash()

        app = case.start_app("--hidden")
        time.sleep(1)
        panel.start()
        times["app first"].append(wait_item(case, app, "the item when the panel comes after the app")[1])
        stop_app(app)
        panel.crash()

        app = case.start_app("--hidden")
        panel.start()
        times["same moment"].append(wait_item(case, app, "the item when app and panel start together")[1])
        stop_app(app)
        panel.crash()
    for order, seconds in times.items():
        case.note(f"{order}: {len(seconds)} of {STARTS} registered, slowest {max(seconds):.2f} s")


def tray_item_registers_after_the_watcher_refused_it(case):
    """The indicator library gives up on a watcher after one failed registration (and, a start in
    twenty, never reaches the watcher at all); the app keeps asking."""
    case.pause_session_watcher()
    here = Path(__file__).resolve().parent
    watcher = case.spawn(["/usr/bin/python3", str(here / "tray_bus.py"), "--refuse", "2"], "watcher")
    wait_until("the refusing watcher on the bus", lambda: tray_bus.owner_pid(tray_bus.WATCHER_NAME) == watcher.pid, 10)
    app = case.start_app("--hidden")
    seconds = wait_item(case, app, "the item registered after two refusals")[1]
    refusals = (case.root / "watcher.log").read_text().count("refused")
    case.note(f"registered {seconds:.2f} s after the start, after {refusals} refusals")
    assert refusals == 2, f"the watcher refused {refusals} registrations, wanted 2"
    stop_app(app)


def hidden_start_without_tray_host_says_how_to_open(case):
    case.pause_session_watcher()
    notices = notify_bus.NotificationService(case)
    app = case.start_app("--hidden")
    started = time.monotonic()
    seen = wait_until("a notification after a hidden start with no tray host", notices.received, NOTICE_LIMIT_S, 0.2)
    case.note(f"notified after {time.monotonic() - started:.1f} s: {seen[0]}")
    assert len(seen) == 1 and seen[0][0] == NO_HOST_TITLE, f"the notifications were {seen}"
    assert "applications menu" in seen[0][1], f"the notification does not say how to open the app: {seen[0]}"

    # A host that comes now still gets the item, without a restart, and the notice is withdrawn.
    case.session.start_watcher()
    case.watcher_paused = False
    wait_item(case, app, "the item once a host came")
    wait_until("the notice withdrawn", notices.closed, NOTICE_LIMIT_S, 0.2)
    time.sleep(1)
    assert len(notices.received()) == 1, f"told more than once: {notices.received()}"
    assert notices.closed() == [1], f"withdrawn: {notices.closed()}, wanted the notice (1) once"
    stop_app(app)


CHECKS = [
    tray_icon_stands_out_on_a_dark_panel,
    tray_icon_stands_out_on_a_light_panel,
    tray_item_registers_whatever_starts_first,
    tray_item_registers_after_the_watcher_refused_it,
    hidden_start_without_tray_host_says_how_to_open,
]
