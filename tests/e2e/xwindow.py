"""The app's window on the X display: finding it, pictures of it, closing it, typing into it.

There is no window manager on the test display, so a close request is sent the way a window
manager sends one: a WM_DELETE_WINDOW client message straight to the window.
"""

import ctypes
import ctypes.util
import subprocess

import processes

COMMAND_LIMIT_S = 10
WINDOW_TITLE = "Corvane"


def _run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=COMMAND_LIMIT_S)


def visible_windows(pid):
    """Ids of the visible windows titled "Corvane" of process pid or a process it started (the app
    shows its window from a child process)."""
    found = []
    for owner in processes.tree(pid):
        done = _run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(owner), "--name", f"^{WINDOW_TITLE}$")
        found += [int(line) for line in done.stdout.split()]
    return found


def any_visible_windows():
    """Ids of every visible window titled "Corvane", whoever owns it."""
    done = _run("xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$")
    return [int(line) for line in done.stdout.split()]


def owner(window):
    """Who holds a window, for a failure's report: its _NET_WM_PID and what /proc says of it."""
    done = _run("xdotool", "getwindowpid", str(window))
    if done.returncode != 0 or not done.stdout.strip().isdigit():
        return f"window {window} (no pid)"
    pid = int(done.stdout)
    return f"window {window} of pid {pid} ({processes.describe(pid)})"


def geometry(window):
    """(x, y, width, height) of a window on the screen."""
    done = _run("xdotool", "getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def move(window, x, y):
    """Asks for the window at (x, y), as a user dragging it would leave it."""
    _run("xdotool", "windowmove", "--sync", str(window), str(x), str(y))


def screenshot(path, window=None):
    """Saves the whole screen (or one window) as a PNG."""
    target = str(window) if window else "root"
    done = _run("import", "-window", target, str(path))
    if done.returncode != 0:
        raise AssertionError(f"screenshot failed: {done.stderr.strip()}")
    return path


def pixel(path, x, y):
    """The (r, g, b) colour of one pixel of a PNG."""
    done = _run("convert", str(path), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:")
    return tuple(int(v) for v in done.stdout.strip().split(","))


def image_facts(path):
    """(width, height, channels) of a picture, channels as ImageMagick names them ("srgba")."""
    done = _run("identify", "-format", "%w %h %[channels]", str(path))
    width, height, channels = done.stdout.split()
    return int(width), int(height), channels


def pixels_of_colour(path, rgb, fuzz_percent=10):
    """How many pixels of a picture are near the colour rgb."""
    done = _run("convert", str(path), "-alpha", "off", "-fuzz", f"{fuzz_percent}%",
                "-transparent", "rgb({},{},{})".format(*rgb), "-alpha", "extract", "-negate",
                "-format", "%[fx:round(mean*w*h)]", "info:")
    return int(done.stdout.strip())


def colour_count(path):
    """How many distinct colours a picture has: a blank paint has one or two."""
    done = _run("identify", "-format", "%k", str(path))
    return int(done.stdout.strip())


def focus(window):
    _run("xdotool", "windowfocus", "--sync", str(window))


def click(x, y):
    # A synced move waits for the pointer to move, so it would wait for good when the pointer is
    # already there (the previous check clicked the same spot): step off it first.
    _run("xdotool", "mousemove", str(x + 1), str(y + 1))
    _run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def keys(*names, delay_ms=120):
    """Presses keys through the X test extension, into the focused window."""
    _run("xdotool", "key", "--delay", str(delay_ms), *names)


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0
_CURRENT_TIME = 0


def request_close(window):
    """Asks the window to close, as the close button of a window manager would."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = _CURRENT_TIME
        if not x11.XSendEvent(display, window, 0, _NO_EVENT_MASK, ctypes.byref(event)):
            raise AssertionError("the close request could not be sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
