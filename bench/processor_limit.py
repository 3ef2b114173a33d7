#!/usr/bin/env python3
"""The processor limit as the kernel holds it: the stand-in engine with --busy (a thread on every
processor) runs as a unit of a real systemd user manager, the limit is set at run time the way the
app sets it (SetUnitProperties, through `systemctl --user set-property --runtime`), and the
engine's processor time is sampled every 100 ms for 10 s from its threads' schedstat.

Run inside tests/script/with-user-manager, with HOME and XDG_RUNTIME_DIR of the bench's own:

    processor_limit.py DEVENGINE

The unit leaves out the real unit's Nice=19 and CPUWeight=idle, so that the quota alone holds the
engine back and the figure does not move with whatever else runs on the machine."""

import os
import subprocess
import sys
import time
from pathlib import Path

UNIT = "corvane-bench-engine.service"
SECONDS = float(os.environ.get("BENCH_LIMIT_SECONDS", "10"))
SAMPLE_S = 0.1
PROCESSORS = os.cpu_count() or 1
BUDGET_POINTS = 5


def systemctl(*args):
    return subprocess.run(["systemctl", "--user", *args], capture_output=True, text=True, timeout=10).stdout.strip()


def cpu_ns(pid):
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended between the listing and the read
    return total


def measure(pid):
    """The share of all processors over the whole run, and of each 100 ms sample, in percent."""
    samples = []
    first = last = cpu_ns(pid)
    began = previous = time.monotonic()
    while previous - began < SECONDS:
        time.sleep(SAMPLE_S)
        now, used = time.monotonic(), cpu_ns(pid)
        samples.append(100 * (used - last) / 1e9 / (now - previous) / PROCESSORS)
        previous, last = now, used
    return 100 * (last - first) / 1e9 / (previous - began) / PROCESSORS, samples


def main():
    engine = sys.argv[1]
    home = Path(os.environ["HOME"])
    (home / ".corvane").mkdir(exist_ok=True)
    (home / ".corvane" / "token").write_text("0" * 64 + "\n")
    units = home / ".config" / "systemd" / "user"
    units.mkdir(parents=True, exist_ok=True)
    (units / UNIT).write_text(f"[Service]\nExecStart={engine} --busy --port 8799\n"
                              f"WorkingDirectory={home}\nEnvironment=HOME={home}\n")
    systemctl("daemon-reload")
    systemctl("start", UNIT)
    try:
        pid = int(systemctl("show", "-p", "MainPID", "--value", UNIT) or 0)
        if not pid:
            print("FIGURE processor limit: not measured (the stand-in engine's unit did not start)")
            return
        time.sleep(1)  # its threads up
        free, _samples = measure(pid)
        print(f"FIGURE processor limit: without a limit the busy stand-in used {free:.1f} % of {PROCESSORS} processors"
              f" over {SECONDS:.0f} s | reference for the figures below (other work on the machine takes the rest)")
        for percent in (25, 50, 75):
            systemctl("set-property", "--runtime", UNIT, f"CPUQuota={percent * PROCESSORS}%")
            time.sleep(0.5)
            share, samples = measure(pid)
            # A stop-and-resume limit shows as samples near nothing beside samples near everything.
            idle = sum(1 for s in samples if s < percent / 4)
            full = sum(1 for s in samples if s > (percent + 100) / 2)
            if free < percent + BUDGET_POINTS:
                near = f"not measurable here (the machine left the engine only {free:.1f} %)"
            else:
                near = "OK" if abs(share - percent) <= BUDGET_POINTS else "MISSED"
            print(f"FIGURE processor limit {percent} % (CPUQuota={percent * PROCESSORS}% on {PROCESSORS} processors):"
                  f" the busy stand-in used {share:.1f} % over {SECONDS:.0f} s; 100 ms samples"
                  f" {min(samples):.1f} to {max(samples):.1f} %, {idle} near idle, {full} near full"
                  f" | budget: within {BUDGET_POINTS} points {near},"
                  f" no swing between idle and full {'MISSED' if idle and full else 'OK'}")
        systemctl("set-property", "--runtime", UNIT, "CPUQuota=")
        quota = systemctl("show", "-p", "CPUQuotaPerSecUSec", "--value", UNIT)
        print(f"FIGURE processor limit lifted: CPUQuotaPerSecUSec={quota} | budget: infinity"
              f" {'OK' if quota == 'infinity' else 'MISSED'}")
    finally:
        systemctl("stop", UNIT)


if __name__ == "__main__":
    main()
