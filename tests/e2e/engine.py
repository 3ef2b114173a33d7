"""The stand-in engine seen from the tests: its health and its control endpoints.

The control endpoints need the engine token, which is read from the file each time and never
printed: failures show the engine's answer, not the request.
"""

import json
import signal
import subprocess
import urllib.error
import urllib.request

BASE = "http://127.0.0.1:8765"
REQUEST_LIMIT_S = 5


class StandInEngine:
    def __init__(self, token_file, process=None):
        self.token_file = token_file
        self.process = process
        self.marks = 0

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(BASE + path, data=data, method=method)
        request.add_header("Authorization", "Bearer " + self.token_file.read_text().strip())
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=REQUEST_LIMIT_S) as answer:
                text = answer.read().decode()
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: the engine answered {error.code} {error.read()[:200]!r}")
        return json.loads(text) if text else None

    def healthy(self):
        try:
            with urllib.request.urlopen(BASE + "/api/health", timeout=1) as answer:
                return answer.status == 200
        except (OSError, ValueError):
            return False

    def requests(self):
        """What the engine saw, oldest first: method, target (sign-in codes masked), user_agent
        and authorization reduced to none, valid or invalid."""
        return self._request("GET", "/api/dev/requests")

    def mark(self):
        """Leaves a mark among the requests seen; requests_since(mark) gives what came after."""
        self.marks += 1
        target = f"/e2e/mark?n={self.marks}"
        try:
            urllib.request.urlopen(BASE + target, timeout=REQUEST_LIMIT_S).close()
        except urllib.error.HTTPError:
            pass  # unknown paths answer 404; the engine has noted the request all the same
        return target

    def requests_since(self, mark):
        seen = self.requests()
        targets = [r["target"] for r in seen]
        if mark not in targets:
            raise AssertionError(f"the mark {mark} is no longer among the requests the engine keeps")
        return seen[targets.index(mark) + 1:]

    def answer(self, path, body="", status=200, content_type="text/html; charset=utf-8", method="GET",
               delay_ms=0):
        self._request("POST", "/api/dev/answer", {"method": method, "path": path, "status": status,
                                                  "body": body, "content_type": content_type,
                                                  "delay_ms": delay_ms})

    def clear_answers(self):
        self._request("DELETE", "/api/dev/answer")

    def job(self, tool, seconds):
        return self._request("POST", "/api/dev/job", {"tool": tool, "seconds": seconds})

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)


def without_polls(requests):
    """The requests other than health polls and the tests' own control calls."""
    return [r for r in requests
            if not r["target"].startswith("/api/health") and not r["target"].startswith("/api/dev/")]


APP_USER_AGENT = "corvane-tray/3 (Corvane)"


def sign_in_steps(next_path):
    """The requests of one signed-in opening of the studio at next_path, in order."""
    return [
        {"method": "POST", "target": "/api/session", "authorization": "valid", "user_agent": APP_USER_AGENT},
        {"method": "GET", "target": f"/api/session?code=\u2026&next={next_path}"},
        {"method": "GET", "target": next_path},
    ]


def follows(requests, steps):
    """Whether the steps occur in requests in this order (other requests may come between)."""
    position = 0
    for request in requests:
        step = steps[position]
        if all(request.get(key) == value for key, value in step.items()):
            position += 1
            if position == len(steps):
                return True
    return False


def sign_ins(requests):
    """How many sign-in codes were asked for."""
    return sum(1 for r in requests if r["method"] == "POST" and r["target"] == "/api/session")


def describe(requests):
    """The requests other than polls, one line, for failure messages."""
    def sender(request):
        agent = request["user_agent"]
        if agent == APP_USER_AGENT:
            return "app"
        return "web view" if "AppleWebKit" in agent else repr(agent)

    return "; ".join(f"{r['method']} {r['target']} [{sender(r)}, token {r['authorization']}]"
                     for r in without_polls(requests)) or "nothing"
