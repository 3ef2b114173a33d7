"""The whole job on a fresh HOME: the app checks the machine, installs "text" through the real
runner and the real script when the user asks for it by keyboard, and ends signed in to the
engine's settings in the studio."""

import time

import xwindow
from engine import StandInEngine, describe, follows, sign_in_steps
from harness import CheckFailed, passed_ticks, port_in_use, wait_until

SHOW_LIMIT_S = 6
CHECK_LIMIT_S = 20
INSTALL_LIMIT_S = 90
SIGN_IN_LIMIT_S = 20
SETTLE_S = 2


def last_studio_page(requests):
    pages = [r["target"] for r in requests if r["method"] == "GET" and not r["target"].startswith("/api/")]
    return pages[-1] if pages else None


def setup_log(case):
    log = case.corv / "logs" / "node-setup.log"
    return log.read_text(errors="replace") if log.exists() else ""


def choose_text_and_install(window):
    """Keyboard only: the profile choice comes first in the tab order, then the install button.
    The choice is one group of radio buttons, "text" the last of them: Down moves from "full" to
    it, and leaves it chosen when it is the recommendation ("full" is then out of reach)."""
    xwindow.focus(window)
    xwindow.click(*_page_point(window))
    xwindow.keys("Tab", "Down", "Tab", "Return")


def wait_signed_in_at_engine_settings(case, window):
    """The installed engine answers, and the window ends signed in at its /settings/engine."""
    engine = StandInEngine(case.corv / "token")
    wait_until("the installed engine answering on 127.0.0.1:8765", engine.healthy, 10)
    try:
        wait_until("the window signed in to /settings/engine",
                   lambda: follows(engine.requests(), sign_in_steps("/settings/engine")), SIGN_IN_LIMIT_S, 0.5)
    except CheckFailed as failure:
        case.shot("ended-here", window)
        raise CheckFailed(f"{failure}; the engine saw: {describe(engine.requests())}")
    time.sleep(SETTLE_S)
    assert last_studio_page(engine.requests()) == "/settings/engine", \
        f"the window ends at {last_studio_page(engine.requests())}: {describe(engine.requests())}"
    return engine


def _page_point(window):
    # An empty spot left of the content: it focuses the page and starts the tab order at its top.
    x, y, _width, _height = xwindow.geometry(window)
    return x + 40, y + 120


def fresh_home_installs_text_and_opens_studio(case):
    if port_in_use():
        raise CheckFailed("something answers on 127.0.0.1:8765 already")
    app = case.start_app()
    window = case.window_of(app, SHOW_LIMIT_S)
    wait_until("the requirements check ending", lambda: "[check] summary: done" in setup_log(case), CHECK_LIMIT_S)
    time.sleep(1)  # the page draws the rows and the cards
    screen_1 = case.wait_painted(window, "screen-1-checked")
    assert passed_ticks(screen_1) >= 20, "no requirement rows on screen 1"

    choose_text_and_install(window)
    try:
        wait_until("install text starting", lambda: "---- install text " in setup_log(case), 10)
    except CheckFailed as failure:
        case.shot("after-keys", window)
        raise CheckFailed(f"{failure} (the keys Tab Down Tab Return did not start it)")

    # Pictures of screen 2 while the script works, until it has finished.
    started = time.monotonic()
    during = 0
    while "[install] finished" not in setup_log(case) and time.monotonic() - started < INSTALL_LIMIT_S:
        if during < 3:
            case.shot(f"screen-2-installing-{during + 1}", window)
            during += 1
        time.sleep(0.4)
    log = setup_log(case)
    assert "[install] finished" in log, "install did not finish:\n" + "\n".join(log.splitlines()[-8:])
    case.note(f"install took {time.monotonic() - started:.1f} s")

    wait_signed_in_at_engine_settings(case, window)
    assert xwindow.visible_windows(app.pid), "the window is gone"
    case.wait_painted(window, "studio-settings-engine")

    # The page turned on launch at login once the install had finished.
    entries = list((case.home / ".config" / "autostart").glob("*.desktop"))
    assert entries, "no launch-at-login entry"
    assert "--hidden" in entries[0].read_text(), f"{entries[0].name} does not start the app with --hidden"


CHECKS = [fresh_home_installs_text_and_opens_studio]
