"""WebKit's sandbox around the web process, seen from outside: the web process runs in a mount
namespace of its own, under a seccomp filter, and the built-in page and the studio still load.
Where bubblewrap cannot run here (not installed, no unprivileged user namespaces), the sandboxed
check is skipped, saying why. With a bubblewrap that fails, the window shows its page without the
sandbox and the app says so once."""

import os
import shutil
import subprocess

import processes
from engine import describe, follows, sign_in_steps
from harness import CheckFailed, CheckSkipped, wait_until

SHOW_LIMIT_S = 6
SIGN_IN_LIMIT_S = 15
WEB_PROCESS_LIMIT_S = 10
TRIAL_LIMIT_S = 5
SAID = "corvane-window: web pages run without WebKit's sandbox"


def sandbox_unavailable():
    """Why WebKit's sandbox cannot run here, by the trial the window program makes; None when it can."""
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return "bwrap is not installed (Debian: bubblewrap)"
    if not shutil.which("xdg-dbus-proxy"):
        return "xdg-dbus-proxy is not installed (Debian: xdg-dbus-proxy)"
    try:
        trial = subprocess.run([bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=TRIAL_LIMIT_S)
    except subprocess.TimeoutExpired:
        return f"bwrap's trial run did not end within {TRIAL_LIMIT_S} s"
    if trial.returncode != 0:
        return f"bwrap fails here ({trial.stderr.decode(errors='replace').strip()})"
    return None


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return None


def web_processes_of(app):
    """The window process and WebKit's web processes under it, waited for."""
    def found():
        windows = processes.window_processes(app.pid)
        if not windows:
            return None
        web = [pid for pid in processes.descendants(windows[0])
               if processes.named([pid], "WebKitWebProces")]
        return (windows[0], web) if web else None
    return wait_until("the window's web process", found, WEB_PROCESS_LIMIT_S)


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


# The sandbox is turned on only when asked for (see window_host.cpp).
ASKED = {"CORVANE_WEB_SANDBOX": "1"}


def said_count(case):
    return (case.root / "app.log").read_text(errors="replace").count(SAID)


def web_process_runs_in_the_sandbox(case):
    why = sandbox_unavailable()
    if why:
        raise CheckSkipped(f"WebKit's sandbox cannot run here: {why}")
    app = case.start_app(env=ASKED)
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "setup-page")  # the built-in scheme, served from the app
    window_pid, web = web_processes_of(app)
    for pid in web:
        seccomp = status_field(pid, "Seccomp")
        assert seccomp == "2", f"web process {pid} runs with Seccomp {seccomp}, not under a filter"
        assert mount_namespace(pid) != mount_namespace(window_pid), \
            f"web process {pid} shares the window program's mount namespace"
    assert said_count(case) == 0, "the app says the sandbox is off"
    app.terminate()
    app.wait(5)

    # The studio, signed in, from the engine's own origin.
    engine = case.start_engine()
    mark = engine.mark()
    app = case.start_app(env=ASKED)
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    steps = sign_in_steps("/")
    try:
        wait_until("sign-in landing on /", lambda: follows(engine.requests_since(mark), steps), SIGN_IN_LIMIT_S, 0.25)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the engine saw: {describe(engine.requests_since(mark))}")
    case.wait_painted(window, "studio")
    _, web = web_processes_of(app)
    assert all(status_field(pid, "Seccomp") == "2" for pid in web), "a studio's web process outside the filter"


def failing_bubblewrap_leaves_the_page_unsandboxed_and_says_so_once(case):
    """A bwrap that fails as it does without unprivileged user namespaces, first on PATH."""
    tools = case.root / "bin"
    tools.mkdir()
    fake = tools / "bwrap"
    fake.write_text("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
    fake.chmod(0o755)
    (tools / "xdg-dbus-proxy").symlink_to("/bin/true")
    app = case.start_app(env={**ASKED, "PATH": f"{tools}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, "setup-page-unsandboxed")
    window_pid, web = web_processes_of(app)
    for pid in web:
        assert mount_namespace(pid) == mount_namespace(window_pid), f"web process {pid} was sandboxed"
    assert app.poll() is None, f"the app ended with {app.returncode}"
    wait_until("the app saying the sandbox is off", lambda: said_count(case) >= 1, 3)
    log = (case.root / "app.log").read_text(errors="replace")
    assert said_count(case) == 1, f"said {said_count(case)} times: {log[-600:]!r}"
    assert "bwrap cannot make its namespaces here (exit status 1" in log, log[-600:]


CHECKS = [web_process_runs_in_the_sandbox, failing_bubblewrap_leaves_the_page_unsandboxed_and_says_so_once]
