"""The setup page as assistive technology sees it in the real app: read through the accessibility
bus (AT-SPI), its controls and its progress bar carry their roles, names and values, its live
regions hold what they announce, and the page can be worked from there. The check runs the app
with the accessibility bridge that the other checks leave out."""

import time

from harness import CheckFailed, wait_until
import processes

SHOW_LIMIT_S = 6
CHECK_LIMIT_S = 20
TREE_LIMIT_S = 20
MAX_NODES = 4000  # the page has a few hundred; a bound against a tree that never ends
MAX_DEPTH = 80
UNPACK_HOLD_S = 40

# A tar that takes its time to unpack into a folder, so that the install is still at its engine
# step when the check reads screen 2 and presses Cancel. Listing and reading the archive stay fast.
# Only the install's unpack into the engine's folder is held; the check's look at the engine's
# libraries unpacks into a scratch folder and goes at its own speed.
SLOW_TAR = f"""#!/bin/sh
into=
for arg in "$@"; do [ "$into" = next ] && into=$arg; [ "$arg" = -C ] && into=next; done
case $into in */.corvane/*) sleep {UNPACK_HOLD_S} ;; esac
exec /usr/bin/tar "$@"
"""


def _atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()
    return Atspi


def setup_log(case):
    log = case.corv / "logs" / "node-setup.log"
    return log.read_text(errors="replace") if log.exists() else ""


class Tree:
    """The accessible objects of one process, read afresh on each call."""

    def __init__(self, atspi, pid):
        self.atspi = atspi
        self.pid = pid

    def applications(self):
        """The app's processes on the accessibility bus: the tray's and the window's."""
        desktop = self.atspi.get_desktop(0)
        pids = processes.tree(self.pid)
        found = []
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() in pids:
                    found.append(app)
            except Exception:  # an application that left the bus while it was asked
                continue
        return found

    def nodes(self):
        """(role, name, object) of every object of the app, depth first. Parts of the page that do
        not show (the other screens) are not in the tree at all; the SHOWING state itself is no
        guide, as WebKit leaves it off for some shown controls and their containers."""
        found = []
        stack = [(app, 0) for app in reversed(self.applications())]
        while stack and len(found) < MAX_NODES:
            node, depth = stack.pop()
            try:
                found.append((node.get_role_name(), node.get_name() or "", node))
                if depth < MAX_DEPTH:
                    count = node.get_child_count()
                    stack.extend((node.get_child_at_index(i), depth + 1) for i in reversed(range(count)))
            except Exception:  # a node that went away while the tree was read
                continue
        return found

    def find(self, role, name):
        return next((node for r, n, node in self.nodes() if r == role and n == name), None)

    def wait_for(self, role, name, limit_s=TREE_LIMIT_S):
        try:
            return wait_until(f'{role} "{name}" on the accessibility bus', lambda: self.find(role, name), limit_s, 0.5)
        except CheckFailed as failure:
            raise CheckFailed(f"{failure}; it shows: {self.describe()}")

    def describe(self):
        wanted = ("push button", "radio button", "progress bar", "check box", "toggle button", "heading", "notification")
        return "; ".join(f"{r} {n!r}" for r, n, _ in self.nodes() if r in wanted) or "nothing"


def text_of(atspi, node):
    """The text an object holds (its text interface asked by name: these objects have several)."""
    return atspi.Text.get_text(node, 0, atspi.Text.get_character_count(node)) or ""


def live_region(atspi, tree, role, live):
    """The text of the page's live region of that role and politeness, or None without one."""
    for r, _, node in tree.nodes():
        if r == role and (node.get_attributes() or {}).get("live") == live:
            return text_of(atspi, node)
    return None


def click(node):
    actions = node.get_action_iface()
    assert actions is not None and actions.get_n_actions() > 0, f"{node.get_name()!r} offers no action"
    actions.do_action(0)


def setup_page_controls_reach_assistive_technology(case):
    atspi = _atspi()
    tools = case.root / "slow-tools"
    tools.mkdir()
    (tools / "tar").write_text(SLOW_TAR)
    (tools / "tar").chmod(0o755)
    path = f"{tools}:{case.environment().get('PATH', '/usr/bin:/bin')}"
    app = case.start_app(env={"NO_AT_BRIDGE": None, "PATH": path})
    window = case.window_of(app, SHOW_LIMIT_S)
    wait_until("the requirements check ending", lambda: "[check] summary: done" in setup_log(case), CHECK_LIMIT_S)
    tree = Tree(atspi, app.pid)

    # Screen 1: the choice and the button that starts the install, the logs panel's button.
    install = tree.wait_for("push button", "Set up this computer")
    for role, name in [("radio button", "Text and images"), ("radio button", "Text only"), ("push button", "Copy")]:
        tree.wait_for(role, name, 2)
    case.note("screen 1: " + tree.describe())
    case.shot("screen-1", window)

    # Worked from the bus: choose "text" and start; screen 2 shows the progress bar with its value.
    click(tree.find("radio button", "Text only"))
    click(install)
    wait_until("install text starting", lambda: "---- install text " in setup_log(case), 10)
    wait_until("the engine being unpacked", lambda: "engine: running: Unpacking" in setup_log(case), 10)
    bar = tree.wait_for("progress bar", "Setup progress")
    value = bar.get_value_iface()
    assert value is not None, "the progress bar has no value"
    step_bar = tree.wait_for("progress bar", "Engine", 5).get_value_iface()
    wait_until("the engine step's bar at 40", lambda: step_bar.get_current_value() == 40, 5, 0.25)
    # The installer tool's 3 and 40 % of the engine's 2, as a whole number.
    assert value.get_current_value() == 4, f"overall value {value.get_current_value()}"
    assert value.get_minimum_value() == 0 and value.get_maximum_value() == 100, \
        f"range {value.get_minimum_value()}..{value.get_maximum_value()}"
    said = (bar.get_attributes() or {}).get("valuetext", "")
    assert said == "4 % · step 2 of 6: Engine", f"value text {said!r}"
    case.note(f"screen 2: {tree.describe()}; the bar says {said!r}")
    # The polite live region has said the step at work.
    news = live_region(atspi, tree, "status bar", "polite")
    assert news is not None and news.endswith("Engine: in progress."), f"polite region says {news!r}"
    case.shot("screen-2", window)

    # Cancel through the bus: the run stops, its error is an alert, and the retry button appears.
    click(tree.wait_for("push button", "Cancel", 5))
    tree.wait_for("push button", "Try again")
    # The run's error is an assertive live region (WebKit gives an alert the role "notification").
    error = wait_until("the error in an assertive live region",
                       lambda: live_region(atspi, tree, "notification", "assertive"), 5, 0.25)
    assert error.startswith("Setup was cancelled."), f"the alert says {error!r}"
    assert "[install] finished" not in setup_log(case), "the install finished before Cancel"
    time.sleep(0.5)
    case.shot("screen-2-stopped", window)


CHECKS = [setup_page_controls_reach_assistive_technology]
