"""The page bridge through the real web view, from a studio page that the stand-in engine serves.

The page and its iframe report what they found by fetching /e2e/report?name=…&result=…, which
the engine notes among the requests it saw.
"""

import json
import urllib.parse

from engine import describe, follows, sign_in_steps, sign_ins
from harness import CheckFailed, wait_until

SIGN_IN_LIMIT_S = 15
REPORT_LIMIT_S = 15

# The top page: waits for window.corvane, makes its calls, and reports each outcome.
BRIDGE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bridge</title>
<style>body{background:#0b0b0c;color:#f3f3f4;font:14px sans-serif}iframe{width:600px;height:120px}</style>
</head><body><h1>Bridge check</h1><pre id="out"></pre>
<iframe src="http://localhost:8765/e2e/frame"></iframe>
<script>
const out = document.getElementById('out');
function report(name, result) {
  out.textContent += name + ': ' + result + '\\n';
  return fetch('/e2e/report?name=' + encodeURIComponent(name) + '&result=' + encodeURIComponent(result));
}
async function attempt(name, args) {
  try { return 'answer ' + JSON.stringify(await window.corvane.invoke(name, args)); }
  catch (error) { return 'error ' + String(error); }
}
async function bridgeReady() {
  for (let i = 0; i < 50 && !window.corvane; i++) await new Promise(r => setTimeout(r, 100));
  return typeof window.corvane;
}
(async () => {
  await report('top_bridge', await bridgeReady());
  const handlers = window.webkit && window.webkit.messageHandlers;
  await report('top_handler', typeof (handlers && handlers.corvane));
  await report('app_info', await attempt('app_info', {}));
  await report('open_studio', await attempt('open_studio', { path: '/settings/engine' }));
  await report('unknown', await attempt('no_such_command', {}));
  await report('case_folded', await attempt('APP_INFO', {}));
  await report('node_state', await attempt('node_state'));
  await report('top_done', 'yes');
})();
</script></body></html>"""

# The iframe, of another origin: tries every way it has to the bridge.
FRAME_PAGE = """<!doctype html><html><body><p>frame</p><script>
function report(name, result) {
  return fetch('/e2e/report?name=' + encodeURIComponent(name) + '&result=' + encodeURIComponent(result));
}
function tryIt(probe) { try { return String(probe()); } catch (error) { return 'threw ' + error.name; } }
(async () => {
  await new Promise(r => setTimeout(r, 1000));  // the top frame's bridge is in place by now
  await report('frame_bridge', tryIt(() => typeof window.corvane));
  await report('frame_parent_bridge', tryIt(() => typeof parent.corvane));
  await report('frame_top_bridge', tryIt(() => typeof top.corvane));
  await report('frame_handler', tryIt(() => typeof (window.webkit && window.webkit.messageHandlers &&
                                                    window.webkit.messageHandlers.corvane)));
  // The relay listens on the top document for these events; a frame of another origin cannot
  // reach that document, and an event on its own document goes nowhere.
  await report('frame_parent_document', tryIt(() => typeof parent.document));
  const own = new CustomEvent('corvane:invoke',
      { detail: JSON.stringify({ id: 1, name: 'app_info', args: {} }), cancelable: true });
  await report('frame_own_event_taken', tryIt(() => !document.dispatchEvent(own)));
  await report('frame_done', 'yes');
})();
</script></body></html>"""


def reports(engine):
    """The reports the pages made, by name."""
    found = {}
    for request in engine.requests():
        target = urllib.parse.urlsplit(request["target"])
        if request["method"] == "GET" and target.path == "/e2e/report":
            query = dict(urllib.parse.parse_qsl(target.query))
            found[query.get("name")] = query.get("result")
    return found


def studio_page_reaches_bridge_but_not_its_iframe(case):
    engine = case.start_engine()
    engine.answer("/e2e/bridge", BRIDGE_PAGE)
    engine.answer("/e2e/frame", FRAME_PAGE)
    engine.answer("/e2e/report", "", status=204)
    app = case.start_app("--open=/e2e/bridge")
    window = case.window_of(app, SIGN_IN_LIMIT_S)
    wait_until("sign-in landing on /e2e/bridge",
               lambda: follows(engine.requests(), sign_in_steps("/e2e/bridge")), SIGN_IN_LIMIT_S, 0.25)
    def all_reports():
        found = reports(engine)
        return found if "top_done" in found and "frame_done" in found else None

    try:
        found = wait_until("both pages' reports", all_reports, REPORT_LIMIT_S, 0.25)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; reports so far: {reports(engine)}; the engine saw: {describe(engine.requests())}")
    case.shot("bridge-page", window)
    case.note("reports: " + json.dumps(found, ensure_ascii=False))

    problems = []

    def expect(name, ok, wanted):
        if not ok(found.get(name) or ""):
            problems.append(f"{name}: wanted {wanted}, got {found.get(name)!r}")

    # The top frame of a studio page has the bridge and the allowed commands answer.
    expect("top_bridge", lambda v: v == "object", "object")
    expect("top_handler", lambda v: v == "undefined", "no message handler in the page's own world")
    expect("app_info", lambda v: v.startswith("answer ") and json.loads(v[7:]).get("version") == "0.4.60"
           and isinstance(json.loads(v[7:]).get("launch_at_login"), bool), "an answer with version 0.4.60")
    expect("node_state", lambda v: v.startswith("answer ") and {"running", "args", "lines"} <= set(json.loads(v[7:])),
           "an answer with running, args and lines")
    # open_studio is the one command a studio page may not call; unknown names are declined.
    expect("open_studio", lambda v: v.startswith("error ") and "not allowed" in v, "refused")
    expect("unknown", lambda v: v.startswith("error ") and "not found" in v, "declined")
    expect("case_folded", lambda v: v.startswith("error ") and "not found" in v, "declined (no case folding)")
    # The iframe of another origin has no way in.
    expect("frame_bridge", lambda v: v == "undefined", "undefined")
    expect("frame_parent_bridge", lambda v: v in ("undefined", "threw SecurityError"), "unreachable")
    expect("frame_top_bridge", lambda v: v in ("undefined", "threw SecurityError"), "unreachable")
    expect("frame_handler", lambda v: v == "undefined", "undefined")
    expect("frame_parent_document", lambda v: v == "threw SecurityError", "a SecurityError")
    expect("frame_own_event_taken", lambda v: v == "false", "nobody taking the event")
    if problems:
        raise CheckFailed("; ".join(problems))
    # The refused open_studio asked the engine for nothing.
    assert sign_ins(engine.requests()) == 1, f"more than one sign-in: {describe(engine.requests())}"


CHECKS = [studio_page_reaches_bridge_but_not_its_iframe]
