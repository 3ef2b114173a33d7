"""The app's processes: it shows its window from a child process (the bundle's window program),
which starts WebKit's processes in turn."""

import os


def _fields(pid):
    """The name of a process and the fields of /proc/PID/stat after it, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rindex(")")], text[text.rindex(")") + 2:].split()


def _stat(pid):
    """(name, parent pid) of a process, or None once it is gone."""
    facts = _fields(pid)
    return (facts[0], int(facts[1][1])) if facts else None


def _running(facts):
    """Whether _fields() found a process that still runs (a zombie has let its files and
    connections go)."""
    return bool(facts) and facts[1][0] != "Z"


def alive(pid):
    """Whether a process still runs."""
    return _running(_fields(pid))


def describe(pid):
    """Name, state, parent and group of a process, or that it is gone."""
    facts = _fields(pid)
    if not facts:
        return "gone"
    state, parent, group = facts[1][0], facts[1][1], facts[1][2]
    return f"{facts[0]}, state {state}, parent {parent}, group {group}"


def group_members(pgid):
    """The processes of a process group that have not been reaped or become zombies yet: a process
    that is still exiting may still hold its display connection and its windows."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            facts = _fields(entry)
            if _running(facts) and int(facts[1][2]) == pgid:
                found.append(int(entry))
    return found


def descendants(pid):
    """Every process started by `pid`, by its children and so on (not `pid` itself)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            facts = _stat(entry)
            if facts:
                parents.setdefault(facts[1], []).append(int(entry))
    found, todo = [], list(parents.get(pid, []))
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(parents.get(child, []))
    return found


def tree(pid):
    """`pid` and every process under it."""
    return [pid] + descendants(pid)


def named(pids, prefix):
    """The names of those of `pids` whose name starts with `prefix` (names are cut to 15 characters)."""
    names = (_stat(pid) for pid in pids)
    return sorted(facts[0] for facts in names if facts and facts[0].startswith(prefix))


def window_processes(app_pid):
    """The pids of the app's window processes (normally none or one)."""
    return [pid for pid in descendants(app_pid) if (_stat(pid) or ("", 0))[0] == "corvane-window"]


def app_of(pid):
    """The app a window's process belongs to: the parent of a window process, else `pid` itself."""
    facts = _stat(pid)
    return facts[1] if facts and facts[0] == "corvane-window" else pid
