"""Starting the app again while it runs: the new process hands its arguments over and ends, and
the running copy routes its window (--open=) or brings it back (anything else)."""

import time

import xwindow
from engine import describe, follows, sign_in_steps, sign_ins
from harness import CheckFailed, wait_until

SIGN_IN_LIMIT_S = 15
HANDOVER_LIMIT_S = 10
HIDE_LIMIT_S = 3
SETTLE_S = 1.5

# Arguments of the second launch, and where the window is then signed in (None: brought back
# as it was, without a new sign-in).
SECOND_LAUNCHES = [
    (["--open=/settings/engine"], "/settings/engine"),
    (["--open="], "/"),
    (["--open=/settings/engine", "--open=/"], "/settings/engine"),
    ([], None),
    (["--hidden"], None),
]


def hide(case, app, window):
    xwindow.request_close(window)
    wait_until("the window hides on a close request", lambda: not xwindow.visible_windows(app.pid), HIDE_LIMIT_S)


def second_launch_routes_or_reopens_running_app(case):
    engine = case.start_engine()
    mark = engine.mark()
    app = case.start_app()
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("the first launch signed in at /", lambda: follows(engine.requests_since(mark), sign_in_steps("/")),
               SIGN_IN_LIMIT_S, 0.25)

    for args, landing in SECOND_LAUNCHES:
        label = " ".join(args) or "no arguments"
        hide(case, app, window)
        mark = engine.mark()
        started = time.monotonic()
        second = case.start_app(*args)
        try:
            code = second.wait(HANDOVER_LIMIT_S)
        except Exception:
            raise CheckFailed(f"{label}: the second launch still runs after {HANDOVER_LIMIT_S} s")
        case.note(f"{label}: second launch ended with {code} after {time.monotonic() - started:.2f} s")
        assert code == 0, f"{label}: the second launch ended with {code}"
        assert app.poll() is None, f"{label}: the first copy ended with {app.returncode}"
        window = case.window_of(app, SIGN_IN_LIMIT_S)
        if landing:
            try:
                wait_until(f"{label}: sign-in at {landing}",
                           lambda: follows(engine.requests_since(mark), sign_in_steps(landing)), SIGN_IN_LIMIT_S, 0.25)
            except CheckFailed as failure:
                raise CheckFailed(f"{failure}; the engine saw: {describe(engine.requests_since(mark))}")
        else:
            time.sleep(SETTLE_S)
            seen = engine.requests_since(mark)
            assert sign_ins(seen) == 0, f"{label}: the window was signed in again: {describe(seen)}"
        assert len(xwindow.visible_windows(app.pid)) == 1, f"{label}: more than one window shows"
    case.wait_painted(window, "after-second-launches")


CHECKS = [second_launch_routes_or_reopens_running_app]
