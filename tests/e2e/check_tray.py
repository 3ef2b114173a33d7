"""The tray item read over D-Bus as a panel reads it: the menu's entries, the status line
following the engine, the pause switch and Quit."""

import re
import time
from pathlib import Path

from engine import follows, sign_in_steps
from harness import wait_until

ITEM_LIMIT_S = 10
POLL_LIMIT_S = 10  # two polls of 3 s, a health request's 3 s limit and some slack
CLICK_LIMIT_S = 3
QUIT_LIMIT_S = 5
SIGN_IN_LIMIT_S = 15

VERSION_LINE = re.compile(r"^Corvane 0\.4\.60 \u00b7 build [0-9a-f]{7} \u00b7 \d{4}-\d{2}-\d{2}$")
SEPARATOR = "---"
PAUSE_TEXT = b"paused from the menu bar\n"

# The menu as built: (label or pattern, enabled).
MENU_AS_BUILT = [
    ("Corvane: checking\u2026", False),
    (SEPARATOR, True),
    ("Open Corvane", True),
    ("Pause new jobs", True),
    ("When to run jobs", True),
    ("Settings\u2026", True),
    (SEPARATOR, True),
    ("Quit Corvane", True),
    (SEPARATOR, True),
    (VERSION_LINE, False),
]


def menu_differences(entries, wanted):
    if len(entries) != len(wanted):
        return [f"{len(entries)} entries, wanted {len(wanted)}"]
    problems = []
    for number, (entry, (label, enabled)) in enumerate(zip(entries, wanted), 1):
        shown = SEPARATOR if entry["type"] == "separator" else entry["label"]
        matches = label.match(shown) if isinstance(label, re.Pattern) else shown == label
        if not matches:
            problems.append(f"entry {number} reads {shown!r}, wanted {getattr(label, 'pattern', label)!r}")
        if label != SEPARATOR and entry["enabled"] != enabled:
            problems.append(f"entry {number} ({shown!r}) enabled={entry['enabled']}, wanted {enabled}")
    return problems


def status_line(item):
    return item.visible_entries()[0]["label"]


def wait_status(item, wanted, what):
    """Waits for the status line to read wanted (a text or a pattern); returns what it read."""
    seen = []

    def reads():
        line = status_line(item)
        if not seen or seen[-1] != line:
            seen.append(line)
        return line if (wanted.match(line) if isinstance(wanted, re.Pattern) else line == wanted) else None

    try:
        return wait_until(what, reads, POLL_LIMIT_S, 0.2)
    except AssertionError as failure:
        raise AssertionError(f"{failure}; the status line read {seen}")


def tray_menu_follows_engine(case):
    engine = case.start_engine()
    # A slow health answer keeps the first poll waiting, so the menu can be read as built.
    engine.answer("/api/health", '{"status":"ok","current":null}', content_type="application/json", delay_ms=2900)
    started = time.monotonic()
    app = case.start_app("--hidden")
    item = case.tray_item(app, ITEM_LIMIT_S)
    # The first poll ends within 3 s of startup: the menu must be read as built before that.
    case.note(f"tray item registered {time.monotonic() - started:.2f} s after launch")
    assert item.property("Id") == "main", f"the item's id is {item.property('Id')!r}"
    assert item.property("Status") == "Active", f"the item is {item.property('Status')!r}"
    # A symbolic SVG, so panels that recolour symbolic icons do; tray_icon_stands_out_* measure it.
    icon = Path(item.property("IconThemePath")) / (item.property("IconName") + ".svg")
    assert icon.name == "corvane-tray-symbolic.svg", f"the icon is named {item.property('IconName')!r}"
    assert icon.read_text().startswith("<svg"), f"the icon {icon} is not an SVG"
    problems = menu_differences(item.visible_entries(), MENU_AS_BUILT)
    assert not problems, "the menu as built: " + "; ".join(problems) + f" (read {item.labels()})"
    case.note("menu: " + " | ".join(item.labels()))

    # Up, busy, paused, down and up again.
    engine.clear_answers()
    wait_status(item, "Corvane: ready", "the engine answering")
    engine.job("write_long_titles", 60)
    busy = wait_status(item, re.compile(r"^Corvane: write long titles \u00b7 \d{1,2}%$"), "the engine busy")
    case.note(f"busy: {busy}")

    item.click("Pause new jobs")
    flag = case.corv / "worker.pause"
    # The file shows up before its text is in it, so its whole content is waited for.
    try:
        wait_until("the pause flag written", lambda: flag.exists() and flag.read_bytes() == PAUSE_TEXT, CLICK_LIMIT_S)
    except AssertionError as failure:
        raise AssertionError(f"{failure}; the flag {'holds ' + repr(flag.read_bytes()) if flag.exists() else 'is missing'}")
    wait_until("Resume new jobs in the menu", lambda: item.entry("Resume new jobs"), CLICK_LIMIT_S)
    wait_status(item, re.compile(r"^Corvane: write long titles \u00b7 \d{1,2}% \u00b7 new jobs paused$"),
                "the status line telling of the pause")
    item.click("Resume new jobs")
    wait_until("the pause flag deleted", lambda: not flag.exists(), CLICK_LIMIT_S)
    wait_until("Pause new jobs in the menu", lambda: item.entry("Pause new jobs"), CLICK_LIMIT_S)

    engine.stop()
    wait_status(item, "Corvane: engine not running", "the engine gone")
    engine = case.start_engine()
    wait_status(item, "Corvane: ready", "the engine back")

    # Settings… shows the window, signed in at the engine's settings.
    mark = engine.mark()
    item.click("Settings\u2026")
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("sign-in at /settings/engine after Settings\u2026",
               lambda: follows(engine.requests_since(mark), sign_in_steps("/settings/engine")), SIGN_IN_LIMIT_S, 0.25)
    case.wait_painted(window, "settings-from-tray")

    item.click("Quit Corvane")
    try:
        code = app.wait(QUIT_LIMIT_S)
    except Exception:
        raise AssertionError(f"the app still runs {QUIT_LIMIT_S} s after Quit")
    assert code == 0, f"Quit ended the app with {code}"


CHECKS = [tray_menu_follows_engine]
