"""A release installed as a user installs it, then updated to the next release by the app itself.

Started by tests/release/run inside a virtual display, a private D-Bus session and a network
namespace of its own:
    check_update.py WORK OLD_VERSION NEW_VERSION RELEASE_PORT DEVENGINE
WORK/releases/<version>/ hold what scripts/release wrote; WORK/keys/ the release key and another.
The checks run in order on one HOME and print one line each; exits 0 when all passed.
"""

import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tarfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import tray_bus  # noqa: E402
import xwindow  # noqa: E402
from gi.repository import GLib  # noqa: E402
from engine import describe, follows, sign_in_steps  # noqa: E402
from harness import Case, CheckFailed, Session, run_in_order, wait_until  # noqa: E402

PLATFORM = "linux-x86_64"
IDENTIFIER = "app.corvane.engine"
PROGRAM = Path("Contents/MacOS/corvane")
START_LIMIT_S = 60
# The update thread's first check comes 15 s after launch; nudges bring the later ones.
UPDATE_LIMIT_S = 150
CHECK_LIMIT_S = 60
# What a user's check answers while a setup script runs.
SETUP_RUNNING = "A setup task is running, so the check could not run now."

# A studio page that runs a user's update check each time /e2e/next names a new round, and reports
# the answer as /e2e/report?name=<round>&result=<answer or error>.
UPDATES_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>updates</title></head>
<body style="background:#0b0b0c;color:#f3f3f4;font:14px sans-serif"><h1>Update checks</h1><pre id="out"></pre>
<script>
const out = document.getElementById('out');
let last = '';
async function round() {
  const name = (await (await fetch('/e2e/next', { cache: 'no-store' })).text()).trim();
  if (!name || name === last || !window.corvane) return;
  last = name;
  let result;
  try { result = 'answer ' + JSON.stringify(await window.corvane.invoke('check_updates')); }
  catch (error) { result = 'error ' + String(error); }
  out.textContent += name + ': ' + result + '\\n';
  await fetch('/e2e/report?name=' + encodeURIComponent(name) + '&result=' + encodeURIComponent(result));
}
(async () => { for (;;) { try { await round(); } catch (e) {} await new Promise(r => setTimeout(r, 400)); } })();
</script></body></html>"""


class ReleaseServer:
    """Serves a folder over HTTP on 127.0.0.1 and notes the paths asked for."""

    def __init__(self, folder, port):
        self.paths = []
        paths = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(folder), **kwargs)

            def log_message(self, *_args):
                paths.append(self.path)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def fingerprint(folder):
    """A digest of every name, kind, mode and content under folder."""
    digest = hashlib.sha256()
    for path in sorted(Path(folder).rglob("*")):
        info = path.lstat()
        digest.update(f"{path.relative_to(folder)}\0{info.st_mode:o}\0".encode())
        if path.is_symlink():
            digest.update(os.readlink(path).encode())
        elif path.is_file():
            digest.update(path.read_bytes())
    return digest.hexdigest()


def run(args, env=None, limit_s=60):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=limit_s, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise CheckFailed(f"{' '.join(map(str, args))} failed ({done.returncode}): {done.stdout}{done.stderr}")
    return done.stdout


class World:
    """The releases, the HOME they are installed in, the stand-in engine and the release server."""

    def __init__(self, work, old, new, port, devengine):
        self.work = Path(work)
        self.scratch = self.work / "scratch"  # what the checks make; tests/release/run empties it
        self.old, self.new = old, new
        self.port = port
        self.scratch.mkdir()
        self.session = Session(Path(devengine).parent, self.scratch)
        self.case = Case(self.session, "home")
        self.data = self.case.home / ".local" / "share"
        self.bundle = self.data / "corvane" / "Corvane.app"
        self.program = self.bundle / PROGRAM
        self.launcher = self.data / "applications" / f"{IDENTIFIER}.desktop"
        self.serve = self.scratch / "serve"
        self.server = None
        self.engine = None

    def archive(self, version):
        return self.work / "releases" / version / f"Corvane-{version}-{PLATFORM}.tar.gz"

    def manifest(self, version):
        return json.loads((self.work / "releases" / version / "update.json").read_text())

    def env(self):
        return self.case.environment()

    def start(self):
        self.session.start_watcher()
        # The release server holds each release under its version, as CORVANE_RELEASE_URL said.
        for version in (self.old, self.new):
            shutil.copytree(self.work / "releases" / version, self.serve / version)
        self.server = ReleaseServer(self.serve, self.port)
        self.engine = self.case.start_engine()
        self.engine.answer("/e2e/report", "", status=204)

    def close(self, keep_work):
        self.case.cleanup()
        if self.server:
            self.server.close()
        self.session.close(keep_work)

    def offer(self, manifest):
        """What the engine's update endpoint answers from now on."""
        body = manifest if isinstance(manifest, str) else json.dumps(manifest)
        self.engine.answer("/api/app/update", body, content_type="application/json")

    def nudge(self):
        self.engine._request("POST", "/api/dev/nudge", {})

    def app_pids(self):
        """Processes that run the installed program."""
        pids = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.path.samefile(entry / "exe", self.program):
                        pids.append(int(entry.name))
                except OSError:
                    continue
        return pids

    def version_line(self, pid):
        """The tray menu's version line of process pid, or None (no item, or it is going away)."""
        try:
            item = tray_bus.item_of_process(pid)
            entries = item.visible_entries() if item else []
        except GLib.Error:
            return None
        return next((e["label"] for e in entries if "\u00b7 build" in e["label"]), None)

    def wait_version(self, pid, version, limit_s):
        return wait_until(f"the tray of process {pid} showing version {version}",
                          lambda: (self.version_line(pid) or "").startswith(f"Corvane {version} \u00b7"), limit_s, 0.5)

    def quit(self, pid):
        tray_bus.item_of_process(pid).click("Quit Corvane")
        wait_until(f"process {pid} gone after Quit", lambda: not Path(f"/proc/{pid}/exe").exists()
                   or pid not in self.app_pids(), 15, 0.2)

    def signed(self, archive, key, version):
        """The Base64 of a signature of archive, kept apart from the releases' own, with the trusted
        comment scripts/release writes for version."""
        signature = self.scratch / "signatures" / f"{len(list(self.scratch.glob('signatures/*')))}.minisig"
        signature.parent.mkdir(exist_ok=True)
        run(["minisign", "-S", "-s", str(self.work / "keys" / key), "-m", str(archive), "-x", str(signature),
             "-t", f"Corvane {version} {PLATFORM}"])
        return run(["base64", "-w0", signature])

    def offer_archive(self, name, archive, key="release.sec", signature_of=None, version=None):
        """Serves archive under /bad/<name>/ and offers it signed with key (or with the signature
        of another file)."""
        folder = self.serve / "bad" / name
        folder.mkdir(parents=True)
        served = folder / Path(archive).name
        shutil.copyfile(archive, served)
        signature = self.signed(signature_of or served, key, version or self.new)
        manifest = self.manifest(self.new)
        manifest["version"] = version or self.new
        manifest["platforms"][PLATFORM] = {"url": f"http://127.0.0.1:{self.port}/bad/{name}/{served.name}",
                                           "signature": signature}
        self.offer(manifest)
        return f"/bad/{name}/{served.name}"


# ---- the checks -------------------------------------------------------------------------------


def release_installs_with_a_launcher(world):
    with tarfile.open(world.archive(world.old)) as archive:
        tops = {name.split("/")[0] for name in archive.getnames()}
    assert tops == {"Corvane.app"}, f"the archive holds {tops}, not one Corvane.app"
    download = world.scratch / "download"
    download.mkdir()
    run(["tar", "-xzf", world.archive(world.old), "-C", download])
    run(["bash", download / "Corvane.app" / "Contents" / "Resources" / "install.sh", "--no-start"], world.env())
    assert os.access(world.program, os.X_OK), f"no program at {world.program}"
    run(["desktop-file-validate", world.launcher])
    entry = world.launcher.read_text()
    assert f'Exec="{world.program}"\n' in entry, f"the launcher does not start {world.program}:\n{entry}"
    assert world.app_pids() == [], "--no-start started the app"


def bad_releases_change_nothing(world):
    """Each bad release, found by a user's check from a studio page: its own error, and the
    installed app as it was, still running."""
    before = fingerprint(world.bundle)
    world.engine.answer("/e2e/updates", UPDATES_PAGE)
    app = world.case.start_app("--open=/e2e/updates", app=world.program)
    wait_until("sign-in landing on /e2e/updates",
               lambda: follows(world.engine.requests(), sign_in_steps("/e2e/updates")), START_LIMIT_S, 0.5)
    world.wait_version(app.pid, world.old, START_LIMIT_S)

    new_archive = world.archive(world.new)
    unpacked = world.scratch / "bad-unpacked"
    unpacked.mkdir()
    run(["tar", "-xzf", new_archive, "-C", unpacked])
    two_folders = world.scratch / "two-folders.tar.gz"
    (unpacked / "Extras").mkdir()
    (unpacked / "Extras" / "notes.txt").write_text("a second folder\n")
    run(["tar", "-czf", two_folders, "-C", unpacked, "Corvane.app", "Extras"])
    no_program = world.scratch / "no-program.tar.gz"
    (unpacked / "Corvane.app" / PROGRAM).unlink()
    run(["tar", "-czf", no_program, "-C", unpacked, "Corvane.app"])
    tampered = world.scratch / "tampered" / new_archive.name
    tampered.parent.mkdir()
    data = bytearray(new_archive.read_bytes())
    data[len(data) // 2] ^= 0x01
    tampered.write_bytes(data)
    other_platform = world.manifest(world.new)
    other_platform["platforms"] = {"darwin-aarch64": other_platform["platforms"][PLATFORM]}
    # The new release as it was published, offered under a higher version: every install of it
    # would be followed by another.
    misnamed = world.manifest(world.new)
    misnamed["version"] = "9.0.5"

    # Each case: how it is offered (answers the path of an archive served for it), the error wanted,
    # and whether the app fetches the archive before it refuses (a signature that names another
    # release or comes from another key is refused before any download).
    cases = [
        ("another platform only", lambda: world.offer(other_platform),
         f"the platform `{PLATFORM}` was not found on the updater response", False),
        ("a manifest that misnames its release", lambda: world.offer(misnamed),
         f"the update's signature is for version {world.new}, not for version 9.0.5 that the update server offers",
         False),
        ("tampered archive", lambda: world.offer_archive("tampered", tampered, signature_of=new_archive),
         "the update's signature does not verify: the signature does not match the file", True),
        ("made with another key", lambda: world.offer_archive("other-key", new_archive, key="other.sec"),
         "the update's signature does not verify: the signature was made with another key", False),
        ("two folders", lambda: world.offer_archive("two-folders", two_folders),
         "could not unpack the update: the archive does not hold one app bundle", True),
        ("no program", lambda: world.offer_archive("no-program", no_program),
         "could not unpack the update: the archive's bundle has no program at Contents/MacOS/corvane", True),
    ]
    problems = []
    for number, (name, offer, wanted, fetched) in enumerate(cases):
        download = offer() or f"/{world.new}/{new_archive.name}"
        answer = manual_check(world, f"round-{number}")
        print(f"       {name}: {answer}", flush=True)
        if not answer.startswith("error ") or wanted not in answer:
            problems.append(f"{name}: wanted an error with {wanted!r}, got {answer!r}")
        if fetched != (download in world.server.paths):
            problems.append(f"{name}: the app {'never downloaded' if fetched else 'downloaded'} {download}")
        if fingerprint(world.bundle) != before:
            problems.append(f"{name}: the installed app changed")
        leftovers = sorted(p.name for p in world.bundle.parent.iterdir() if p.name != "Corvane.app")
        if leftovers:
            problems.append(f"{name}: left {leftovers} beside the app")
        if world.app_pids() != [app.pid]:
            problems.append(f"{name}: the app is not running as before (pids {world.app_pids()})")
    world.wait_version(app.pid, world.old, 5)
    world.case.shot("bad-releases")
    if problems:
        raise CheckFailed("; ".join(problems))
    world.quit(app.pid)


def manual_check(world, name):
    """The answer of a user's update check; a check kept from running by a setup script (the engine
    sync after launch) is asked again."""
    deadline = time.monotonic() + CHECK_LIMIT_S
    attempt = 0
    while True:
        attempt += 1
        round_name = f"{name}.{attempt}"
        world.engine.answer("/e2e/next", round_name, content_type="text/plain")
        answer = wait_until(f"the page's answer to {round_name}", lambda: report(world, round_name), CHECK_LIMIT_S, 0.3)
        if SETUP_RUNNING not in answer or time.monotonic() > deadline:
            return answer
        time.sleep(1)


def report(world, name):
    from urllib.parse import parse_qsl, urlsplit
    for request in world.engine.requests():
        target = urlsplit(request["target"])
        if target.path == "/e2e/report":
            query = dict(parse_qsl(target.query))
            if query.get("name") == name:
                return query.get("result")
    return None


def update_cut_at_its_switch(world):
    """The app is killed on entry to the switch of its self-update (strace's fault injection on its
    renameat2 of the installed bundle): the installed app is still the old one, whole; it starts,
    and its start removes what the cut left beside it."""
    before = fingerprint(world.bundle)
    world.offer(world.manifest(world.new))
    cut = world.case.spawn(["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(world.bundle), "-e", "trace=renameat2",
                            "-e", "inject=renameat2:signal=KILL:when=1", str(world.program), "--hidden"], "app-cut")
    deadline = time.monotonic() + UPDATE_LIMIT_S
    while cut.poll() is None:
        if time.monotonic() > deadline:
            raise CheckFailed(f"the update never reached its switch; the release server saw {world.server.paths}")
        world.nudge()
        time.sleep(1)
    left = sorted(p.name for p in world.bundle.parent.iterdir() if p.name != "Corvane.app")
    assert any(name.startswith(".Corvane.app.new-") for name in left), f"no update was under way: {left}"
    assert fingerprint(world.bundle) == before, "the installed app changed"
    world.engine.answer("/api/app/update", "", status=204)
    app = world.case.start_app("--hidden", app=world.program)
    world.wait_version(app.pid, world.old, START_LIMIT_S)
    wait_until("the cut's leftovers removed at the start",
               lambda: sorted(p.name for p in world.bundle.parent.iterdir()) == ["Corvane.app"], 10, 0.2)
    world.quit(app.pid)


def app_updates_itself(world):
    """Started hidden, the app finds the next release through the engine, installs it over itself
    and restarts as the new version, in the same place."""
    # What an older installer wrote: the update renews it the way the new release's installer does.
    written = world.launcher.read_text()
    icon = world.data / "icons" / "hicolor" / "48x48" / "apps" / f"{IDENTIFIER}.png"
    world.launcher.write_text(written.replace(f'Exec="{world.program}"', 'Exec="/where/it/was/corvane"'))
    icon.write_bytes(b"an older icon")
    world.offer(world.manifest(world.new))
    app = world.case.start_app("--hidden", app=world.program)
    world.wait_version(app.pid, world.old, START_LIMIT_S)

    def updated():
        return (world.version_line(app.pid) or "").startswith(f"Corvane {world.new} \u00b7")

    deadline = time.monotonic() + UPDATE_LIMIT_S
    next_nudge = 0
    while not updated():
        if time.monotonic() > deadline:
            raise CheckFailed(f"no update to {world.new} within {UPDATE_LIMIT_S} s; tray: "
                              f"{world.version_line(app.pid)!r}; the engine saw {describe(world.engine.requests())}; "
                              f"the release server saw {world.server.paths}")
        if time.monotonic() >= next_nudge:  # the engine asks the apps to look now
            world.nudge()
            next_nudge = time.monotonic() + 10
        time.sleep(0.5)
    asked = [r["target"] for r in world.engine.requests() if r["target"].startswith("/api/app/update")]
    wanted = f"/api/app/update?target=linux&arch=x86_64&current_version={world.old}"
    assert wanted in asked, f"the app asked the engine {asked}"
    archive = f"/{world.new}/{world.archive(world.new).name}"
    assert archive in world.server.paths, f"the release server saw {world.server.paths}"
    # The restart replaced the process image in place: same process, the installed program.
    assert world.app_pids() == [app.pid], f"processes of the installed program: {world.app_pids()}"
    fresh = world.scratch / "new-unpacked"
    fresh.mkdir()
    run(["tar", "-xzf", world.archive(world.new), "-C", fresh])
    assert fingerprint(world.bundle) == fingerprint(fresh / "Corvane.app"), "the installed app is not the new release"
    assert sorted(p.name for p in world.bundle.parent.iterdir()) == ["Corvane.app"], "leftovers beside the app"
    assert world.launcher.read_text() == written, f"the update did not renew the launcher:\n{world.launcher.read_text()}"
    new_icon = fresh / "Corvane.app" / "Contents" / "Resources" / "icons" / "corvane-48.png"
    assert icon.read_bytes() == new_icon.read_bytes(), "the update did not renew the icons"
    world.quit(app.pid)


def replaced_under_a_running_app(world):
    """The old release runs hidden; then its bundle is replaced under it, as an install or an update
    by another copy would. The tray's Open must not start the new release's window program for the
    old app: the app restarts into the new release (same process, the installed program) and shows
    its window from there."""
    old = world.scratch / "old-unpacked"
    old.mkdir()
    run(["tar", "-xzf", world.archive(world.old), "-C", old])
    run(["bash", old / "Corvane.app" / "Contents" / "Resources" / "install.sh", "--no-start"], world.env())
    world.engine.answer("/api/app/update", "", status=204)  # no update: only the replaced bundle restarts the app
    app = world.case.start_app("--hidden", app=world.program)
    world.wait_version(app.pid, world.old, START_LIMIT_S)
    assert not xwindow.visible_windows(app.pid), "a --hidden start showed a window"

    fresh = world.scratch / "replacing"
    fresh.mkdir()
    run(["tar", "-xzf", world.archive(world.new), "-C", fresh])
    aside = world.scratch / "replaced-old"
    os.rename(world.bundle, aside)
    os.rename(fresh / "Corvane.app", world.bundle)
    shutil.rmtree(aside)

    tray_bus.item_of_process(app.pid).click("Open Corvane")
    world.wait_version(app.pid, world.new, START_LIMIT_S)
    assert world.app_pids() == [app.pid], f"processes of the installed program: {world.app_pids()}"
    window = world.case.window_of(app, START_LIMIT_S)
    world.case.shot("window-after-the-bundle-was-replaced", window)
    world.quit(app.pid)


def launcher_starts_the_updated_app(world):
    run(["desktop-file-validate", world.launcher])
    # As a desktop's menu does: GLib reads the entry and runs its Exec line.
    launch = world.case.spawn(["gio", "launch", str(world.launcher)], "launcher")
    assert launch.wait(30) == 0, f"gio launch failed: {(world.case.root / 'launcher.log').read_text()}"
    pid = wait_until("the launcher's app running", lambda: (world.app_pids() or [None])[0], START_LIMIT_S)
    world.wait_version(pid, world.new, START_LIMIT_S)
    world.quit(pid)


CHECKS = [release_installs_with_a_launcher, bad_releases_change_nothing, update_cut_at_its_switch, app_updates_itself,
          replaced_under_a_running_app, launcher_starts_the_updated_app]


def main():
    work, old, new, port, devengine = sys.argv[1:6]
    world = World(work, old, new, int(port), devengine)
    passed, all_passed = 0, True  # a start that fails keeps no work folder: no check has run
    try:
        world.start()
        passed, all_passed = run_in_order(CHECKS, world, f"logs: {world.case.root}")
    finally:
        world.close(keep_work=not all_passed)
    print(f"\nrelease: {passed} passed, {0 if all_passed else 1} failed")
    return 0 if all_passed else 1


if __name__ == "__main__":
    sys.exit(main())
