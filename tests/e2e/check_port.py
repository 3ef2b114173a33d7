"""Another user's program on the engine's port (127.0.0.1:8765 is free while the engine is stopped,
and any user may listen there): the app sends it no token, says whose port it is in the tray's
status line and once on standard error, keeps the window on the setup page, and a studio page
already in the window cannot wander onto it.

The other program is a small Python server started with runuser as the user nobody; it writes
down every byte it receives. Needs root (runuser); elsewhere the checks report [skip].
"""

import os
import shutil
import signal
import tempfile
import time
from pathlib import Path

from engine import describe, follows, sign_in_steps
from harness import CheckSkipped, port_in_use, wait_until

POLL_LIMIT_S = 10
SIGN_IN_LIMIT_S = 15
PORT_TAKEN_LINE = "Corvane: another user's program is using the engine's port"
STDERR_TEXT = "another user's program is using the engine's port"

# Answers every request: JSON for /api/ paths, else a page that tries the page bridge and reports
# what it got back to this server. Every request is written to the log as received.
LISTENER = r'''
import socket, sys
log_path = sys.argv[1]
PAGE = b"""<!doctype html><html><body style="background:#0b0b0c"><script>
const say = (what) => fetch('/e2e/foreign-report?' + encodeURIComponent(what));
if (!window.corvane) say('no-bridge');
else window.corvane.invoke('app_info', {}).then(a => say('granted ' + JSON.stringify(a)), e => say('refused ' + e));
</script></body></html>"""
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 8765))
server.listen(16)
while True:
    connection, _ = server.accept()
    connection.settimeout(2)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    with open(log_path, "ab") as log:
        log.write(data + b"\n----\n")
    if data:
        api = b" /api/" in data.split(b"\r\n", 1)[0]
        body = b'{"current":null,"code":"c"}' if api else PAGE
        kind = b"application/json" if api else b"text/html"
        try:
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nContent-Length: " +
                               str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
        except OSError:
            pass
    connection.close()
'''


class ForeignListener:
    """The other user's server, its files in a folder that user can reach."""

    def __init__(self, case):
        if os.geteuid() != 0 or not shutil.which("runuser"):
            raise CheckSkipped("starting a program as another user needs root and runuser")
        self.folder = Path(tempfile.mkdtemp(prefix="corvane-e2e-foreign-"))
        self.folder.chmod(0o755)
        script = self.folder / "listener.py"
        script.write_text(LISTENER)
        script.chmod(0o644)
        self.log = self.folder / "received.log"
        self.log.touch()
        self.log.chmod(0o666)
        self.process = case.spawn(["runuser", "-u", "nobody", "--", "/usr/bin/python3", str(script), str(self.log)],
                                  "foreign-listener")
        wait_until("the other user's program listening on 8765", port_in_use, 5)
        owner = self._listener_uid()
        assert owner == 65534, f"the listener on 8765 belongs to uid {owner}, not nobody"

    @staticmethod
    def _listener_uid():
        for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
            fields = line.split()
            if fields[1].endswith(":223D") and fields[3] == "0A":
                return int(fields[7])
        return None

    def received(self):
        return self.log.read_bytes()

    def stop(self):
        os.killpg(self.process.pid, signal.SIGKILL)  # runuser and the server it started
        self.process.wait(5)
        wait_until("port 8765 free again", lambda: not port_in_use(), 5)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def heads(received):
    """What the other program received, without header values (a leak would carry the token):
    each request's first line and the names of its headers."""
    lines = []
    for request in received.split(b"\n----\n"):
        rows = request.decode(errors="replace").split("\r\n")
        if rows and rows[0]:
            lines.append(rows[0] + " [" + ", ".join(r.split(":", 1)[0] for r in rows[1:] if ":" in r) + "]")
    return "; ".join(lines) or "nothing"


def status_line(item):
    return item.visible_entries()[0]["label"]


def engine_port_held_by_another_user(case):
    case.write_token()
    token = (case.corv / "token").read_text().strip().encode()
    foreign = ForeignListener(case)
    try:
        app = case.start_app()
        item = case.tray_item(app, 10)
        wait_until("the status line naming the other user's program",
                   lambda: status_line(item) == PORT_TAKEN_LINE, POLL_LIMIT_S, 0.2)
        window = case.window_of(app, 6)
        case.wait_painted(window, "setup-page-beside-another-users-port")
        # Settings… routes again, and again finds no engine of this user: still the setup page.
        item.click("Settings\u2026")
        time.sleep(7)  # the click's routing, and two more polls
        assert status_line(item) == PORT_TAKEN_LINE, f"the status line reads {status_line(item)!r}"
        case.shot("setup-page-checked-beside-another-users-port", window)
        assert app.poll() is None, f"the app ended with {app.returncode}"

        said = (case.root / "app.log").read_text(errors="replace")
        assert said.count(STDERR_TEXT) == 1, f"standard error said it {said.count(STDERR_TEXT)} times: {said[-600:]!r}"
        received = foreign.received()
        assert token not in received, "the other user's program received the engine token"
        for marker in (b"corvane-tray", b"Authorization", b"/api/session", b"AppleWebKit"):
            assert marker not in received, f"the other user's program received {marker.decode()!r}: {heads(received)}"
        case.note(f"the other user's program received {received.count(b'----')} connection(s), none from the app")

        # This user's engine on the port again: the app asks it, with the token, and says so.
        foreign.stop()
        engine = case.start_engine()
        wait_until("the status line back to the engine", lambda: status_line(item) == "Corvane: ready",
                   POLL_LIMIT_S, 0.2)
        assert any(r["authorization"] == "valid" for r in engine.requests()), describe(engine.requests())
    finally:
        foreign.remove()


# A studio page that leaves for another studio page a few seconds after it shows.
WANDERING_PAGE = """<!doctype html><html><body style="background:#0b0b0c;color:#f3f3f4">
<p>wandering</p><script>setTimeout(() => { location.href = '/e2e/landing'; }, 9000);</script></body></html>"""


def studio_page_cannot_wander_onto_another_users_port(case):
    engine = case.start_engine()
    engine.answer("/e2e/wander", WANDERING_PAGE)
    app = case.start_app("--open=/e2e/wander")
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("sign-in landing on /e2e/wander", lambda: follows(engine.requests(), sign_in_steps("/e2e/wander")),
               SIGN_IN_LIMIT_S, 0.25)
    started = time.monotonic()
    # The engine stops; another user's program takes the port before the page moves on.
    engine.stop()
    foreign = ForeignListener(case)
    try:
        left = 9 - (time.monotonic() - started)
        assert left > 1, f"the port changed hands too late ({left:.1f} s before the page moves)"
        time.sleep(left + 5)
        received = foreign.received()
        for marker in (b"/e2e/landing", b"AppleWebKit", b"Cookie", b"foreign-report"):
            assert marker not in received, \
                f"the web view reached the other user's program ({marker.decode()!r}): {heads(received)}"
        assert app.poll() is None, f"the app ended with {app.returncode}"
        case.shot("studio-page-kept", window)
    finally:
        foreign.remove()


# A studio page that asks its own origin for something every 300 ms, as a studio page's own
# background requests (fetches, images) do, with the studio's cookie.
PINGING_PAGE = """<!doctype html><html><body style="background:#0b0b0c;color:#f3f3f4"><p>pinging</p><script>
setInterval(() => { fetch('/e2e/ping', { cache: 'no-store' }).catch(() => {}); }, 300);</script></body></html>"""


def studio_page_leaves_when_another_users_program_takes_the_port(case):
    """The window leaves the studio's origin for the built-in page as soon as the status poll finds
    another user's program on the port, so the page's own requests stop going there."""
    engine = case.start_engine()
    engine.answer("/e2e/pinging", PINGING_PAGE)
    engine.answer("/e2e/ping", "", status=204)
    app = case.start_app("--open=/e2e/pinging")
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("sign-in landing on /e2e/pinging", lambda: follows(engine.requests(), sign_in_steps("/e2e/pinging")),
               SIGN_IN_LIMIT_S, 0.25)
    wait_until("the studio page pinging its engine",
               lambda: sum(r["target"] == "/e2e/ping" for r in engine.requests()) >= 3, 10, 0.2)
    engine.stop()
    foreign = ForeignListener(case)
    try:
        item = case.tray_item(app, 10)
        wait_until("the status line naming the other user's program",
                   lambda: status_line(item) == PORT_TAKEN_LINE, POLL_LIMIT_S, 0.2)
        time.sleep(1)  # the window's navigation, and any request already under way
        before = foreign.received().count(b"/e2e/ping")
        time.sleep(4)
        more = foreign.received().count(b"/e2e/ping") - before
        assert more == 0, f"the studio page sent {more} more requests to the other user's program after the poll"
        case.note(f"pings that reached the other user's program before the poll found it: {before}")
        case.wait_painted(window, "setup-page-after-the-port-changed-hands")
        assert app.poll() is None, f"the app ended with {app.returncode}"
    finally:
        foreign.remove()


CHECKS = [engine_port_held_by_another_user, studio_page_cannot_wander_onto_another_users_port,
          studio_page_leaves_when_another_users_program_takes_the_port]
