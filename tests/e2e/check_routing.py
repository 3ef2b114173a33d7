"""Where the window goes at launch: the built-in page with no engine, the signed-in studio with
one, and nowhere with --hidden."""

import time

import xwindow
from engine import describe, follows, sign_in_steps, sign_ins
from harness import CheckFailed, port_in_use, wait_until

WINDOW_SIZE = (1320, 860)
SHOW_LIMIT_S = 6  # the app promises about 2 s; the bound leaves room for a loaded machine
SIGN_IN_LIMIT_S = 15
QUIET_S = 4


def window_shows_setup_page_without_engine(case):
    if port_in_use():
        raise CheckFailed("something answers on 127.0.0.1:8765 already")
    started = time.monotonic()
    app = case.start_app()
    window = case.window_of(app, SHOW_LIMIT_S)
    case.note(f"window shown {time.monotonic() - started:.2f} s after launch")
    x, y, width, height = xwindow.geometry(window)
    assert (width, height) == WINDOW_SIZE, f"window is {width}x{height}"
    case.wait_painted(window, "setup-page")
    assert app.poll() is None, "the app ended"


def window_signs_in_to_studio(case):
    """A launch with the engine up signs the window in, at "/" or at the --open= path."""
    engine = case.start_engine()
    launches = [
        ([], "/"),
        (["--open=/settings/engine"], "/settings/engine"),
    ]
    for args, landing in launches:
        mark = engine.mark()
        app = case.start_app(*args)
        window = case.window_of(app, SIGN_IN_LIMIT_S)
        steps = sign_in_steps(landing)
        try:
            wait_until(f"sign-in landing on {landing}", lambda: follows(engine.requests_since(mark), steps),
                       SIGN_IN_LIMIT_S, 0.25)
        except CheckFailed as failure:
            raise CheckFailed(f"{' '.join(args) or 'no arguments'}: {failure}; the engine saw: "
                              f"{describe(engine.requests_since(mark))}")
        case.wait_painted(window, "studio" + landing.replace("/", "-").rstrip("-"))
        app.terminate()
        app.wait(5)


def hidden_start_shows_no_window(case):
    """--hidden wins over --open=: no window and nothing routed. No page is loaded until the window
    is wanted, so nothing signs in; Open in the tray menu then routes the window to the studio."""
    engine = case.start_engine()
    app = case.start_app("--hidden", "--open=/e2e/elsewhere")
    time.sleep(QUIET_S)
    assert app.poll() is None, f"the app ended with {app.returncode}"
    assert not xwindow.visible_windows(app.pid), "a window shows"
    assert not sign_ins(engine.requests()), f"a hidden start signed in: {describe(engine.requests())}"

    mark = engine.mark()
    item = case.tray_item(app, 5)
    item.click("Open Corvane")
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("Open signing in to the studio", lambda: follows(engine.requests_since(mark), sign_in_steps("/")),
               SIGN_IN_LIMIT_S, 0.25)
    case.wait_painted(window, "opened-from-tray")
    routed = [r for r in engine.requests() if "/e2e/elsewhere" in r["target"]]
    assert not routed, f"the --open= path was routed: {describe(engine.requests())}"


CHECKS = [window_shows_setup_page_without_engine, window_signs_in_to_studio, hidden_start_shows_no_window]
