"""The whole job under a real systemd user manager: the app installs "text" through the page, the
engine runs as the unit corvane-engine.service, the window ends signed in, and an engine killed
with SIGKILL is started again by the manager.

The manager only starts where /run/systemd/system exists, so the app runs through
tests/script/with-user-manager: a private mount namespace with that folder, a manager with the
check's HOME and XDG_RUNTIME_DIR, then the app in place of the wrapper (same process id, so its
window is found as usual). The network stays shared: the window, the tray and this check reach
the engine on 127.0.0.1:8765. The manager is in the app's process group and ends with it; the
engine carries the check's HOME, so the cleanup finds it too.
"""

import os
import signal
import subprocess
from pathlib import Path

import xwindow
from check_setup_job import CHECK_LIMIT_S, INSTALL_LIMIT_S, SHOW_LIMIT_S, choose_text_and_install, \
    setup_log, wait_signed_in_at_engine_settings
from harness import CheckFailed, CheckSkipped, passed_ticks, port_in_use, wait_until

WRAPPER = Path(__file__).resolve().parent.parent / "script" / "with-user-manager"
UNIT = "corvane-engine.service"
RESTART_LIMIT_S = 15
COMMAND_LIMIT_S = 10


def namespaces_permitted():
    try:
        return subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=COMMAND_LIMIT_S).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def unit_property(case, app, name):
    """A property of the engine's unit as the app's manager tells it."""
    done = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "--", "systemctl", "--user", "show",
                           "-p", name, "--value", UNIT],
                          env=case.environment(), capture_output=True, text=True, timeout=COMMAND_LIMIT_S)
    return done.stdout.strip()


def engine_pid_of_unit(case, app):
    """The unit's main process when it is active and runs the installed engine, else None."""
    if unit_property(case, app, "ActiveState") != "active":
        return None
    pid = int(unit_property(case, app, "MainPID") or 0)
    try:
        program = os.readlink(f"/proc/{pid}/exe") if pid else None
    except OSError:
        return None
    # The engine path is a link to the folder of the engine in use; the kernel names the file.
    return pid if program == os.path.realpath(case.corv / "engine" / "bin" / "corvane-engine") else None


def install_through_page_runs_engine_as_unit(case):
    if not namespaces_permitted():
        raise CheckSkipped("'unshare -m' is not permitted here, so no systemd user manager can run")
    if port_in_use():
        raise CheckFailed("something answers on 127.0.0.1:8765 already")
    app = case.spawn([str(WRAPPER), "--caller-cgroup", str(case.session.app)], "app")
    try:
        window = case.window_of(app, SHOW_LIMIT_S + 10)
    except CheckFailed as failure:
        output = (case.root / "app.log").read_text(errors="replace").strip()
        raise CheckFailed(f"{failure}; the wrapper and the app printed: {output[-400:]!r}")
    wait_until("the requirements check ending", lambda: "[check] summary: done" in setup_log(case), CHECK_LIMIT_S)
    assert "[check] service: done" in setup_log(case), "the check did not find the user manager:\n" + \
        "\n".join(line for line in setup_log(case).splitlines() if "service" in line)
    probe = case.root / "rows.png"
    wait_until("the requirement rows drawn",
               lambda: passed_ticks(xwindow.screenshot(probe, window)) >= 20, 10, 0.5)
    case.wait_painted(window, "screen-1-checked")

    choose_text_and_install(window)
    wait_until("install text starting", lambda: "---- install text " in setup_log(case), 10)
    wait_until("install finishing", lambda: "[install] finished" in setup_log(case), INSTALL_LIMIT_S, 0.5)
    settings = (case.corv / "settings").read_text()
    assert "service=systemd" in settings, f"the engine was not set up as a systemd unit: {settings!r}"

    # The engine on the port is the unit's main process, not a process of the script's own.
    first = wait_until("the unit running the installed engine", lambda: engine_pid_of_unit(case, app), 10)
    assert not (case.corv / "engine.pid").exists(), "the script also started a background engine"
    engine = wait_signed_in_at_engine_settings(case, window)
    case.wait_painted(window, "studio-settings-engine")

    # The manager brings a killed engine back, and it answers again.
    os.kill(first, signal.SIGKILL)
    second = wait_until("the manager starting the engine again",
                        lambda: (pid := engine_pid_of_unit(case, app)) and pid != first and pid, RESTART_LIMIT_S)
    wait_until("the restarted engine answering", engine.healthy, 10)
    restarts = unit_property(case, app, "NRestarts")
    case.note(f"engine {first} killed, {second} started by the manager (NRestarts={restarts})")
    assert int(restarts or 0) >= 1, f"NRestarts is {restarts!r}"
    assert xwindow.visible_windows(app.pid), "the window is gone"
    case.shot("after-restart", window)


CHECKS = [install_through_page_runs_engine_as_unit]
