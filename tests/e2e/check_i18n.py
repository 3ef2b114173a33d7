"""The app in the user's language. With LANGUAGE=de the tray menu in a real panel
(xfce4-panel) and the notice of a start without a tray host are German; with LANGUAGE=ar the
menu is Arabic; in the pseudo-language en_XA every entry of the menu comes from the catalogs
and the window keeps its title "Corvane". Keeps pictures of the open menu, of a notification
drawn by a real notification service (xfce4-notifyd) and of the window."""

import os
import re
import subprocess
import time

import notify_bus
import tray_bus
import tray_panel
import xwindow
from harness import CheckFailed, wait_until

ITEM_LIMIT_S = 10
NOTICE_LIMIT_S = 15  # the app waits 8 s for a host, then notifies
WINDOW_LIMIT_S = 20
NOTIFYD = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"
SEPARATOR = "---"
SCREEN_WIDTH = 1600  # tests/e2e/run's virtual screen

MENUS = {
    "de": ["Corvane öffnen", "Neue Aufträge pausieren", "Wann Aufträge laufen", "Einstellungen …", SEPARATOR,
           "Corvane beenden", SEPARATOR],
    "ar": ["فتح Corvane", "إيقاف المهام الجديدة مؤقتًا", "متى تعمل المهام", "الإعدادات…", SEPARATOR,
           "إنهاء Corvane", SEPARATOR],
}
VERSION_LINES = {
    "de": re.compile(r"^Corvane 0\.4\.60 · Build [0-9a-f]{7} · \d{4}-\d{2}-\d{2}$"),
    "ar": re.compile(r"^Corvane 0\.4\.60 · البناء [0-9a-f]{7} · \d{4}-\d{2}-\d{2}$"),
}


def app_in(case, language, *args, locale="C.UTF-8"):
    """The app with LANGUAGE set; locale=None starts it with no locale at all (no LANG)."""
    return case.start_app(*args, env={"LANGUAGE": language, "LANG": locale})


def item_of(case, app):
    return wait_until("the tray item registered", lambda: tray_bus.item_of_process(app.pid), ITEM_LIMIT_S, 0.05)


def open_menu_picture(case, label):
    """Clicks the item at the panel's right end and keeps a picture of the open menu."""
    time.sleep(1)  # the panel draws the new item
    xwindow.click(SCREEN_WIDTH - 16, tray_panel.PANEL_ROWS // 2)
    time.sleep(1.5)
    whole = case.root / f"{label}-screen.png"
    subprocess.run(["import", "-window", "root", str(whole)], check=True, timeout=10)
    cropped = case.root / f"{label}.png"
    subprocess.run(["convert", str(whole), "-crop", "640x520+960+0", "+repage", str(cropped)], check=True, timeout=10)
    case.keep(cropped, label)
    xwindow.keys("Escape")


def tray_menu_speaks_the_users_language(case):
    tray_panel.Panel(case, dark=True).start()
    for language, wanted in MENUS.items():
        # German also without any locale set, where gettext would not read LANGUAGE in the C locale.
        app = app_in(case, language, "--hidden", locale=None if language == "de" else "C.UTF-8")
        item = item_of(case, app)
        labels = wait_until("the status line checked", lambda: item.labels() if not item.labels()[0].endswith(
            ("wird geprüft …", "جارٍ الفحص…")) else None, ITEM_LIMIT_S, 0.2)
        assert labels[0].startswith("Corvane: "), f"{language}: the status line reads {labels[0]!r}"
        assert labels[2:-1] == wanted, f"{language}: the menu reads {labels}"
        version_line = re.sub("[\u2066-\u2069]", "", labels[-1])
        assert VERSION_LINES[language].match(version_line), f"{language}: the version line reads {labels[-1]!r}"
        # Arabic sets each filled-in value apart with Unicode's isolates.
        submenu = [re.sub("[\u2066-\u2069]", "", e["label"]) for e in item.submenu_entries(wanted[2])
                   if e["type"] != "separator"]
        minutes = {"de": "3 Minuten", "ar": "3 دقائق"}[language]
        assert minutes in submenu, f"{language}: the idle choices read {submenu}"
        open_menu_picture(case, f"tray-menu-{language}")
        app.terminate()
        app.wait(5)


def notice_speaks_the_users_language(case):
    case.pause_session_watcher()
    notices = notify_bus.NotificationService(case)
    app = app_in(case, "de", "--hidden")
    seen = wait_until("the notice of a start without a tray host", notices.received, NOTICE_LIMIT_S, 0.2)
    assert seen[0] == ("Corvane läuft", "Keine Systemleiste zeigt sein Symbol. Öffnen Sie Corvane über das "
                       "Anwendungsmenü, um sein Fenster anzuzeigen."), f"the notice reads {seen}"
    app.terminate()
    app.wait(5)


def notice_picture(case):
    """A notification as a real notification service draws it, in German and in Arabic."""
    if not os.access(NOTIFYD, os.X_OK):
        raise CheckFailed(f"{NOTIFYD} is missing (scripts/setup installs xfce4-notifyd)")
    case.pause_session_watcher()
    case.spawn([NOTIFYD], "notifyd")
    wait_until("xfce4-notifyd on the bus", lambda: tray_bus.owner_pid(notify_bus.NAME) is not None, 10, 0.1)
    for language in ("de", "ar"):
        app = app_in(case, language, "--hidden")
        time.sleep(11)  # the app waits 8 s for a tray host before it tells the user
        case.shot(f"notification-{language}")
        app.terminate()
        app.wait(5)


def pseudo_language_reaches_every_menu_entry_and_the_window(case):
    app = app_in(case, "en_XA")
    item = item_of(case, app)
    labels = item.labels() + [e["label"] for e in item.submenu_entries(item.labels()[4])]
    # What is not a text: the product's name and the build's revision in the version line.
    plain = [label for label in labels
             if label != SEPARATOR and re.search(r"[A-Za-z]{2,}", re.sub(r"Corvane|\b[0-9a-f]{7}\b", "", label))]
    assert not plain, f"menu entries that miss the catalogs: {plain}"
    window = case.window_of(app, WINDOW_LIMIT_S)
    title = subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True, timeout=5).stdout.strip()
    assert title == "Corvane", f"the window's title reads {title!r}"
    case.wait_painted(window, "window-en_XA-first")
    time.sleep(3)  # the check's rows arrive
    case.shot("window-en_XA", window)


CHECKS = [
    tray_menu_speaks_the_users_language,
    notice_speaks_the_users_language,
    notice_picture,
    pseudo_language_reaches_every_menu_entry_and_the_window,
]
