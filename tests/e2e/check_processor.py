"""How much of the processor the engine takes: the processor limit chosen from the tray menu and
held by a real systemd user manager on the engine's unit (the unit's CPUQuotaPerSecUSec, its
drop-in, and the busy stand-in engine's measured share of the processors), and cooling, which
steps that limit down and then pauses new jobs while sensors laid out by the check run hot or
power-profiles-daemon (python3-dbusmock) says performance is degraded. Where the engine runs as a
background process, the limit's items are insensitive with the reason, and heat pauses new jobs.

The app runs through tests/script/with-user-manager, as in check_systemd, after the wrapper has
started the engine's unit: the stand-in with --busy in the unit the setup script would write."""

import os
import re
import subprocess
import time

from check_policy import mock, set_property, system_bus, wait_flag, wait_status
from check_systemd import WRAPPER, namespaces_permitted
from harness import CheckFailed, CheckSkipped, port_in_use, wait_for_value

UNIT = "corvane-engine.service"
ITEM_LIMIT_S = 15
COMMAND_LIMIT_S = 10
QUOTA_LIMIT_S = 25
COOLING_STEP_MS = 4000  # cooling's 30 s step and its minute up, both shortened
LIFT_MS = 2000
WHEN = "When to run jobs"
PROCESSOR = "Processor use"
PROCESSORS = os.cpu_count() or 1
TICKS = os.sysconf("SC_CLK_TCK")
PPD = ("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles")

UNIT_TEXT = """[Unit]
Description=Corvane engine

[Service]
ExecStart={engine} --busy
WorkingDirectory={corv}
Environment=HOME={home}
Nice=19
CPUWeight=idle
IOSchedulingClass=idle

[Install]
WantedBy=default.target
"""


def write_unit(case):
    case.write_token()
    (case.corv / "settings").write_text("service=systemd\n")
    folder = case.home / ".config" / "systemd" / "user"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / UNIT).write_text(UNIT_TEXT.format(engine=case.session.devengine, corv=case.corv, home=case.home))


def drop_in(case):
    path = case.home / ".config" / "systemd" / "user" / f"{UNIT}.d" / "10-processor-limit.conf"
    return path.read_text() if path.exists() else None


def start_under_manager(case, env):
    if not namespaces_permitted():
        raise CheckSkipped("'unshare -m' is not permitted here, so no systemd user manager can run")
    if port_in_use():
        raise CheckFailed("something answers on 127.0.0.1:8765 already")
    write_unit(case)
    case.extra_env.update(env)
    app = case.spawn([str(WRAPPER), "--caller-cgroup", "bash", "-c", f'systemctl --user start {UNIT} && exec "$@"', "bash",
                      str(case.session.app), "--hidden"], "app")
    return app, case.tray_item(app, ITEM_LIMIT_S)


def systemctl(case, app, *args):
    done = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "--", "systemctl", "--user", *args],
                          env=case.environment(), capture_output=True, text=True, timeout=COMMAND_LIMIT_S)
    return done.stdout.strip()


def quota_us(case, app):
    """The unit's CPUQuotaPerSecUSec in microseconds; None for infinity."""
    text = systemctl(case, app, "show", "-p", "CPUQuotaPerSecUSec", "--value", UNIT)
    if text == "infinity":
        return None
    total = 0.0
    for number, unit in re.findall(r"([\d.]+)(us|ms|min|s)", text):
        total += float(number) * {"us": 1, "ms": 1e3, "s": 1e6, "min": 60e6}[unit]
    return round(total)


def wait_quota(case, app, percent, what):
    wanted = None if percent == 100 else percent * PROCESSORS * 10_000
    wait_for_value(what, lambda: quota_us(case, app), wanted, QUOTA_LIMIT_S, 0.2,
                   f"CPUQuotaPerSecUSec (µs, wanted {wanted}) read")


def processor_entries(item):
    return [e for e in item.entry(WHEN)["children"] if e["label"] == PROCESSOR][0]["children"]


def click_processor(item, label):
    for entry in processor_entries(item):
        if entry["visible"] and entry["label"] == label:
            assert entry["enabled"], f"{label!r} is insensitive"
            item._clicked(entry)
            return
    raise AssertionError(f"no {label!r} in {PROCESSOR}: {[e['label'] for e in processor_entries(item)]}")


def engine_share(case, app, seconds=4.0):
    """The share of all processors the unit's main process used over `seconds`, in percent."""
    pid = int(systemctl(case, app, "show", "-p", "MainPID", "--value", UNIT) or 0)
    assert pid, "the engine's unit has no main process"

    def ticks():
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    start, began = ticks(), time.monotonic()
    time.sleep(seconds)
    used = (ticks() - start) / TICKS
    return 100 * used / (time.monotonic() - began) / PROCESSORS


def settings_text(case):
    path = case.home / ".config" / "corvane" / "settings.ini"
    return path.read_text() if path.exists() else ""


def limit_held_by_the_user_manager(case):
    app, item = start_under_manager(case, {})
    entries = processor_entries(item)
    labels = [e["label"] for e in entries if e["visible"] and e["type"] != "separator"]
    assert labels == ["Use all processors", "Use at most 75 %", "Use at most 50 %", "Use at most 25 %",
                      "Slow down when the computer runs hot"], labels
    assert [e["checked"] for e in entries if e["visible"] and e["type"] != "separator"] == \
        [True, False, False, False, True], "the defaults: all processors, cooling on"
    assert quota_us(case, app) is None, "a quota before any was chosen"

    click_processor(item, "Use at most 25 %")
    wait_quota(case, app, 25, "the quota of 25 % of all processors on the running unit")
    assert f"CPUQuota={25 * PROCESSORS}%" in (drop_in(case) or ""), f"the drop-in holds {drop_in(case)!r}"
    assert "processor-limit=25" in settings_text(case), settings_text(case)
    share = engine_share(case, app)
    case.note(f"busy engine at 25 %: {share:.1f} % of {PROCESSORS} processors")
    assert share <= 25 + 5, f"the busy engine used {share:.1f} % of the processors with a 25 % limit"
    assert share > 1, f"the busy engine used {share:.1f} %: it was stopped, not limited"

    # An engine update writes the unit again and reloads; the next login starts from the files
    # alone (the manager's run-time copy lives in XDG_RUNTIME_DIR): both keep the limit.
    write_unit(case)
    for runtime_copy in (case.runtime / "systemd" / "user.control").glob(f"{UNIT}.d/*"):
        runtime_copy.unlink()
    systemctl(case, app, "daemon-reload")
    systemctl(case, app, "restart", UNIT)
    wait_quota(case, app, 25, "the quota after a reload and an engine restart")

    click_processor(item, "Use at most 50 %")
    wait_quota(case, app, 50, "the quota of 50 %")
    click_processor(item, "Use all processors")
    wait_quota(case, app, 100, "no quota once the limit is lifted")
    assert drop_in(case) is None, f"the drop-in is left: {drop_in(case)!r}"
    assert not (case.home / ".config" / "systemd" / "user" / f"{UNIT}.d").exists(), "its folder is left"
    share = engine_share(case, app, 2.0)
    case.note(f"busy engine without a limit: {share:.1f} %")


def cooling_steps_the_limit_down(case):
    system_bus(case)
    mock(case, "power_profiles_daemon", PPD[0], {"PerformanceDegraded": ""})
    zone = case.root / "sys" / "class" / "thermal" / "thermal_zone0"
    zone.mkdir(parents=True)
    (zone / "type").write_text("x86_pkg_temp\n")
    (zone / "trip_point_0_type").write_text("passive\n")
    (zone / "trip_point_0_temp").write_text("85000\n")
    (zone / "temp").write_text("50000\n")
    app, item = start_under_manager(case, {"CORVANE_SYS_ROOT": str(case.root / "sys"),
                                           "CORVANE_COOLING_STEP_MS": str(COOLING_STEP_MS),
                                           "CORVANE_LIFT_DELAY_MS": str(LIFT_MS)})
    wait_status(item, "Corvane: ready", "the status line with a cool processor")

    (zone / "temp").write_text("92000\n")
    wait_status(item, "Corvane: ready \u00b7 Cooling down: limited to 75 %", "the first step down")
    wait_quota(case, app, 75, "the quota of cooling's first step")
    wait_status(item, "Corvane: ready \u00b7 Cooling down: limited to 50 %", "the second step down")
    wait_status(item, "Corvane: ready \u00b7 Cooling down: limited to 25 %", "the third step down")
    wait_flag(case, "paused while the computer runs hot\n", "new jobs paused when still hot at 25 %")
    wait_status(item, "Corvane: ready \u00b7 Paused: the computer runs hot", "the status line saying why")
    assert "processor-limit" not in settings_text(case), "cooling changed the user's own limit"

    (zone / "temp").write_text("70000\n")  # 15 °C below the mark
    wait_flag(case, None, "the pause lifted once cool for a step up and the lift delay", 15)
    wait_quota(case, app, 100, "the limit back to all processors")
    wait_status(item, "Corvane: ready", "the status line back to ready")

    # A laptop on a lap, with the sensor cool: power-profiles-daemon's word counts as hot.
    set_property(case, *PPD, "PerformanceDegraded", "<'lap-detected'>")
    wait_status(item, "Corvane: ready \u00b7 Cooling down: limited to 75 %", "a step down for a lap")
    click_processor(item, "Slow down when the computer runs hot")
    wait_quota(case, app, 100, "no cooling once it is turned off")
    wait_status(item, "Corvane: ready", "the status line without cooling")


def background_process_cannot_be_limited(case):
    zone = case.root / "sys" / "class" / "thermal" / "thermal_zone0"
    zone.mkdir(parents=True)
    (zone / "type").write_text("cpu-thermal\n")
    (zone / "temp").write_text("95000\n")  # no trip point: hot at 90 °C
    case.write_token()
    (case.corv / "settings").write_text("service=process\n")
    case.start_engine()
    case.extra_env.update(CORVANE_SYS_ROOT=str(case.root / "sys"), CORVANE_LIFT_DELAY_MS=str(LIFT_MS))
    app = case.start_app("--hidden")
    item = case.tray_item(app, ITEM_LIMIT_S)
    wait_flag(case, "paused while the computer runs hot\n", "hot pauses new jobs at once without a limit", 10)
    wait_status(item, "Corvane: ready \u00b7 Paused: the computer runs hot", "the status line saying why")
    entries = [e for e in processor_entries(item) if e["visible"]]
    limits = [e for e in entries if e["label"].startswith("Use ")]
    assert limits and not any(e["enabled"] for e in limits), f"the limit's items are sensitive: {entries}"
    reasons = [e["label"] for e in entries if e["label"].startswith("Not available")]
    assert reasons == ["Not available: the engine runs without a service manager (systemd --user)"], entries
    assert drop_in(case) is None


CHECKS = [limit_held_by_the_user_manager, cooling_steps_the_limit_down, background_process_cannot_be_limited]
