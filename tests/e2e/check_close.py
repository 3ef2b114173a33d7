"""A close request while a setup run goes on hides the window; the app, the run and the page go on.

The check runs a copy of the bundle whose setup script is wrapped (harness.HELD_STEP_WRAPPER): the
wrapper holds the requirements check back until the test lets it go (so the close lands in the
middle of a run) and notes every call of the real script with its exit status.
"""

import time

import xwindow
from harness import CheckFailed, passed_ticks, wait_until

SHOW_LIMIT_S = 6
RUN_LIMIT_S = 15
HIDE_LIMIT_S = 3
STAYS_S = 2

def script_calls(case):
    """The page's calls of the script; the engine sync's own "update" run is left out."""
    return [line for line in case.script_calls() if not line.startswith("update ")]


def close_hides_window_while_setup_runs(case):
    app = case.start_app(app=case.bundle_with_held_step("check"))
    window = case.window_of(app, SHOW_LIMIT_S)
    wait_until("the page starting the requirements check", lambda: case.step_held("check"), RUN_LIMIT_S)
    checking = case.wait_painted(window, "checking")
    assert passed_ticks(checking) == 0, "requirement rows before the check ended"

    xwindow.request_close(window)
    wait_until("the window hiding", lambda: not xwindow.visible_windows(app.pid), HIDE_LIMIT_S)
    time.sleep(STAYS_S)
    assert app.poll() is None, f"the app ended with {app.returncode} on a close request"
    assert not xwindow.visible_windows(app.pid), "the window came back by itself"

    # The run goes on in the hidden window and ends there.
    case.release_step("check")
    wait_until("the check ending in the hidden window", lambda: "check -> 0" in script_calls(case), RUN_LIMIT_S)

    # Starting the app again brings the same page back: nothing was reloaded or run again.
    second = case.start_app(app=case.root / "Corvane.app" / "Contents" / "MacOS" / "corvane")
    if second.wait(10) != 0:
        raise CheckFailed(f"the second launch ended with {second.returncode}")
    window = case.window_of(app, SHOW_LIMIT_S)
    time.sleep(STAYS_S)
    assert script_calls(case) == ["status -> 0", "check -> 0"], f"the script ran: {script_calls(case)}"
    checked = case.wait_painted(window, "checked")
    assert passed_ticks(checked) >= 20, \
        "the page brought back does not show the requirement rows of the check that ended while hidden"


CHECKS = [close_hides_window_while_setup_runs]
