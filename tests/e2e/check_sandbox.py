"""WebKit's sandbox around the web process, seen from outside: by default the web process runs in a
mount namespace of its own, under a seccomp filter, with the accessibility bridge on too, and the
built-in page and the studio still load. Where bubblewrap cannot run here (not installed, no
unprivileged user namespaces), the sandboxed check is skipped, saying why. With a bubblewrap that
fails, a runtime folder too long for WebKit's proxy sockets, or CORVANE_WEB_SANDBOX=0, the window
shows its page without the sandbox and the app says so once."""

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


def said_count(case):
    return (case.root / "app.log").read_text(errors="replace").count(SAID)


def web_process_runs_in_the_sandbox(case):
    why = sandbox_unavailable()
    if why:
        raise CheckSkipped(f"WebKit's sandbox cannot run here: {why}")
    # The accessibility bridge on: WebKit proxies that bus into the sandbox as well.
    app = case.start_app(env={"NO_AT_BRIDGE": None})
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
    app = case.start_app()
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    steps = sign_in_steps("/")
    try:
        wait_until("sign-in landing on /", lambda: follows(engine.requests_since(mark), steps), SIGN_IN_LIMIT_S, 0.25)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; the engine saw: {describe(engine.requests_since(mark))}")
    case.wait_painted(window, "studio")
    _, web = web_processes_of(app)
    assert all(status_field(pid, "Seccomp") == "2" for pid in web), "a studio's web process outside the filter"


def shows_the_page_unsandboxed_saying_why_once(case, env, label, why):
    app = case.start_app(env=env)
    window = case.window_of(app, SHOW_LIMIT_S)
    case.wait_painted(window, label)
    window_pid, web = web_processes_of(app)
    for pid in web:
        assert mount_namespace(pid) == mount_namespace(window_pid), f"web process {pid} was sandboxed"
    assert app.poll() is None, f"the app ended with {app.returncode}"
    wait_until("the app saying the sandbox is off", lambda: said_count(case) >= 1, 3)
    log = (case.root / "app.log").read_text(errors="replace")
    assert said_count(case) == 1, f"said {said_count(case)} times: {log[-600:]!r}"
    assert why in log, log[-600:]
    app.terminate()
    app.wait(5)


def failing_bubblewrap_leaves_the_page_unsandboxed_and_says_so_once(case):
    """A bwrap that fails as it does without unprivileged user namespaces, first on PATH."""
    tools = case.root / "bin"
    tools.mkdir()
    fake = tools / "bwrap"
    fake.write_text("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
    fake.chmod(0o755)
    (tools / "xdg-dbus-proxy").symlink_to("/bin/true")
    shows_the_page_unsandboxed_saying_why_once(
        case, {"PATH": f"{tools}:{os.environ.get('PATH', '/usr/bin:/bin')}"}, "setup-page-unsandboxed",
        "bwrap cannot make its namespaces here (exit status 1")


def runtime_folder_too_long_for_the_proxy_sockets_leaves_the_page_unsandboxed(case):
    """WebKit's proxy sockets go under XDG_RUNTIME_DIR; past 107 characters a socket's path is cut
    short, and a sandboxed web process with the accessibility bridge on would end the window
    program. An 80-character runtime folder is one too many."""
    if sandbox_unavailable():
        raise CheckSkipped("WebKit's sandbox cannot run here: nothing to keep off")
    work = str(case.session.work)  # the check's own folder has a longer path than that
    runtime = case.session.work / ("r" * (80 - len(work) - 1))
    assert len(str(runtime)) == 80, runtime
    runtime.mkdir(mode=0o700)
    shows_the_page_unsandboxed_saying_why_once(
        case, {"XDG_RUNTIME_DIR": str(runtime), "NO_AT_BRIDGE": None}, "setup-page-long-runtime",
        "the runtime folder's path (XDG_RUNTIME_DIR, 80 characters) is too long")


def switched_off_leaves_the_page_unsandboxed(case):
    shows_the_page_unsandboxed_saying_why_once(
        case, {"CORVANE_WEB_SANDBOX": "0"}, "setup-page-switched-off", "turned off with CORVANE_WEB_SANDBOX=0")


CHECKS = [web_process_runs_in_the_sandbox, failing_bubblewrap_leaves_the_page_unsandboxed_and_says_so_once,
          runtime_folder_too_long_for_the_proxy_sockets_leaves_the_page_unsandboxed,
          switched_off_leaves_the_page_unsandboxed]
