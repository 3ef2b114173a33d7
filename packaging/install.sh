#!/bin/bash
# Installs Corvane for this user from an unpacked release, then starts it.
#
#   Corvane.app/Contents/Resources/install.sh [--no-start]
#
# The bundle goes to ${XDG_DATA_HOME:-~/.local/share}/corvane/Corvane.app, where the app later
# updates itself in place; the launcher (applications/app.corvane.engine.desktop) and the icons
# (icons/hicolor/*/apps/app.corvane.engine.*) point at that stable path. An installed copy is
# replaced only once the new one is complete, and only once the copy that runs from it has quit;
# then the new copy is started. Running this again changes nothing more.
set -euo pipefail

# The app's identifier names its launcher and icon, as it names its window's application id.
APP_IDENTIFIER=app.corvane.engine
BUNDLE_NAME=Corvane.app
PROGRAM=Contents/MacOS/corvane
WINDOW_PROGRAM=Contents/MacOS/corvane-window
# The window's class: GTK takes it from the program's name, "corvane" capitalised.
WINDOW_CLASS=Corvane
ICON_SIZES="48 128 256"
# The object a running copy answers on, under the bus name of the app's identifier.
BUS_PATH=/app/corvane/engine/SingleInstance
BUS_INTERFACE=$APP_IDENTIFIER.SingleInstance
QUIT_LIMIT=15      # seconds a running copy has to quit when asked
TERM_LIMIT=5       # seconds it has after SIGTERM
START_CHECK=3      # seconds a started copy must keep running to count as started
LOCK_LIMIT=120     # seconds to wait for another install.sh run to finish

fail() {
    printf 'install: %s\n' "$*" >&2
    exit 1
}

start=1
for argument in "$@"; do
    case $argument in
        --no-start) start=0 ;;
        -h | --help)
            echo "usage: $0 [--no-start]"
            exit 0
            ;;
        *) fail "unknown option: $argument (use --no-start)" ;;
    esac
done

[ "$(uname -s)" = Linux ] || fail "this installer is for Linux"
case ${HOME-} in
    /*) ;;
    *) fail "HOME is not set to an absolute path" ;;
esac

# XDG base folders must be absolute; anything else is ignored.
xdg_dir() {
    case $1 in
        /*) printf '%s' "$1" ;;
        *) printf '%s' "$2" ;;
    esac
}

source_bundle=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
[ -x "$source_bundle/$PROGRAM" ] || fail "$source_bundle has no program at $PROGRAM: run install.sh from an unpacked release"

data_home=$(xdg_dir "${XDG_DATA_HOME-}" "$HOME/.local/share")
app_home=$data_home/corvane
bundle=$app_home/$BUNDLE_NAME
launcher=$data_home/applications/$APP_IDENTIFIER.desktop
icons=$data_home/icons/hicolor

# The packages that hold a library the app links to, on Debian, Ubuntu and Fedora; by the name
# of the library up to ".so".
packages_for() {
    case $1 in
        libayatana-appindicator3 | libayatana-indicator3 | libayatana-ido3-0.4 | libdbusmenu-*)
            echo "Debian: libayatana-appindicator3-1, Ubuntu: libayatana-appindicator3-1, Fedora: libayatana-appindicator-gtk3" ;;
        libgtk-3 | libgdk-3)
            echo "Debian: libgtk-3-0, Ubuntu: libgtk-3-0t64 (libgtk-3-0 before 24.04), Fedora: gtk3" ;;
        libwebkit2gtk-4.1 | libjavascriptcoregtk-4.1)
            echo "Debian: libwebkit2gtk-4.1-0, Ubuntu: libwebkit2gtk-4.1-0, Fedora: webkit2gtk4.1" ;;
        libsoup-3.0) echo "Debian: libsoup-3.0-0, Ubuntu: libsoup-3.0-0, Fedora: libsoup3" ;;
        libcurl) echo "Debian: libcurl4, Ubuntu: libcurl4t64 (libcurl4 before 24.04), Fedora: libcurl" ;;
        libsodium) echo "Debian: libsodium23, Ubuntu: libsodium23, Fedora: libsodium" ;;
        libbrotlidec | libbrotlicommon) echo "Debian: libbrotli1, Ubuntu: libbrotli1, Fedora: libbrotli" ;;
        libEGL) echo "Debian: libegl1, Ubuntu: libegl1, Fedora: libglvnd-egl" ;;
        libXss) echo "Debian: libxss1, Ubuntu: libxss1, Fedora: libXScrnSaver" ;;
        libglib-2.0 | libgio-2.0 | libgobject-2.0)
            echo "Debian: libglib2.0-0, Ubuntu: libglib2.0-0t64 (libglib2.0-0 before 24.04), Fedora: glib2" ;;
        libX11) echo "Debian: libx11-6, Ubuntu: libx11-6, Fedora: libX11" ;;
        *) echo "the package that provides it" ;;
    esac
}

# Libraries the program loads only when it first needs them, which ldd does not list: libcurl,
# for update checks and downloads.
LOADED_LATER="libcurl.so.4"

# Those of them that the dynamic linker's cache does not have, one a line; none where the cache
# cannot be read.
missing_loaded_later() {
    local ldconfig cache library
    ldconfig=$(PATH="$PATH:/sbin:/usr/sbin" command -v ldconfig) || return 0
    cache=$(LC_ALL=C "$ldconfig" -p 2>/dev/null) || return 0
    [ -n "$cache" ] || return 0
    for library in $LOADED_LATER; do
        grep -q "^[[:space:]]*$library " <<<"$cache" || echo "$library"
    done
}

# The libraries of the program and its window program that this computer lacks,
# one a line.
missing_libraries() {
    local file
    command -v ldd >/dev/null || return 0
    {
        for file in "$source_bundle/$PROGRAM" "$source_bundle/$WINDOW_PROGRAM"; do
            [ -f "$file" ] || continue
            # A file that is no dynamic program (ldd fails) has nothing to check.
            LC_ALL=C ldd "$file" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p' || true
        done
        missing_loaded_later
    } | sort -u
}

# The tray icon is an SVG: GTK draws it through gdk-pixbuf's SVG loader, which a minimal system
# may lack. The loaders' caches of this computer, one a line; none while gdk-pixbuf is missing.
loaders_caches() {
    local cache
    for cache in /usr/lib/*/gdk-pixbuf-2.0/*/loaders.cache /usr/lib*/gdk-pixbuf-2.0/*/loaders.cache; do
        if [ -f "$cache" ]; then echo "$cache"; fi
    done
}

# True when a loaders' cache names an SVG loader.
svg_loader_found() {
    local cache
    while IFS= read -r cache; do
        grep -q 'image/svg' "$cache" && return 0
    done < <(loaders_caches)
    return 1
}

# True when gdk-pixbuf is there without an SVG loader.
svg_loader_missing() {
    [ -n "$(loaders_caches)" ] && ! svg_loader_found
}

SVG_LOADER_LINE="  gdk-pixbuf's SVG loader, for the tray icon (Debian: librsvg2-common, Ubuntu: librsvg2-common, Fedora: librsvg2)"

# Whether program $1 is on PATH and runs (bash's lookup also answers a file that does not).
program_found() {
    local path
    path=$(command -v "$1") && [ -x "$path" ]
}

# WebKit's sandbox, which keeps the window's web pages from the rest of the computer, runs them
# under bubblewrap and passes their D-Bus through xdg-dbus-proxy. The lines of those that are
# missing; without them the window shows its pages without the sandbox.
missing_sandbox_lines() {
    program_found bwrap ||
        echo "  bwrap, for WebKit's sandbox of the window's pages (Debian: bubblewrap, Ubuntu: bubblewrap, Fedora: bubblewrap)"
    program_found xdg-dbus-proxy ||
        echo "  xdg-dbus-proxy, for WebKit's sandbox of the window's pages (Debian: xdg-dbus-proxy, Ubuntu: xdg-dbus-proxy, Fedora: xdg-dbus-proxy)"
}

# Stops before anything is copied when the program could not start here; a missing SVG loader and
# the sandbox's programs are named with the libraries, or on their own as a warning: the app runs,
# but its tray item has no icon, or its window's pages no sandbox.
check_libraries() {
    local missing library sandbox
    missing=$(missing_libraries)
    sandbox=$(missing_sandbox_lines)
    if [ -z "$missing" ]; then
        if svg_loader_missing; then
            printf '%s\n' "install: Corvane's tray icon will not show: a package is missing." "$SVG_LOADER_LINE" \
                "Install it, then start Corvane again." >&2
        fi
        if [ -n "$sandbox" ]; then
            printf '%s\n' "install: Corvane's window will show web pages without WebKit's sandbox: packages are missing." \
                "$sandbox" "Install them, then start Corvane again." >&2
        fi
        return 0
    fi
    {
        echo "install: Corvane cannot start on this computer: libraries it needs are missing."
        while IFS= read -r library; do
            printf '  %s (%s)\n' "$library" "$(packages_for "${library%%.so*}")"
        done <<<"$missing"
        # Without gdk-pixbuf there is no loader either: named now, so that one round of installs does.
        if ! svg_loader_found; then echo "$SVG_LOADER_LINE"; fi
        if [ -n "$sandbox" ]; then echo "$sandbox"; fi
        echo "Install those packages, then run install.sh again. Nothing was installed."
    } >&2
    exit 1
}

# One install at a time: a lock on the install folder itself, so nothing is left behind.
take_lock() {
    mkdir -p "$app_home"
    command -v flock >/dev/null || return 0
    exec 9<"$app_home"
    flock -w "$LOCK_LIMIT" 9 || fail "another install.sh is installing Corvane; run this one again when it is done"
}

# The staging folders of a copy in progress, and the temporary file of a launcher or icon being
# written, go when the script ends, however it ends (bash runs the EXIT trap on TERM, INT and HUP too).
staging=
aside=
temporary_file=
remove_scratch() {
    rm -rf -- ${staging:+"$staging"} ${aside:+"$aside"} ${temporary_file:+"$temporary_file"}
}
trap remove_scratch EXIT

# Whether the installed bundle is already this one: run from it, or the same files.
bundle_is_current() {
    [ "$(cd "$app_home" && pwd -P)/$BUNDLE_NAME" = "$source_bundle" ] && return 0
    [ -d "$bundle" ] && diff -rq --no-dereference "$source_bundle" "$bundle" >/dev/null 2>&1
}

# Writes the files and folders under $1 to disk (GNU sync fsyncs each path it is given).
flush_tree() {
    find "$1" ! -type l -exec sync -- {} + 2>/dev/null || sync
}

# Swaps the names of folders $1 and $2 in one step (renameat2 with RENAME_EXCHANGE), so that the
# bundle's path never stands empty: through mv (coreutils 9.5 and later), else Python or Perl.
# Fails when none of them can, or when the file system cannot exchange names.
exchange() {
    mv --exchange -T -- "$1" "$2" 2>/dev/null && return 0
    if command -v python3 >/dev/null; then
        python3 - "$1" "$2" 2>/dev/null <<'PYTHON' && return 0
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
exchanged = hasattr(libc, "renameat2") and libc.renameat2(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2) == 0
sys.exit(0 if exchanged else 1)
PYTHON
    fi
    local call
    call=$(renameat2_number) || return 1
    command -v perl >/dev/null &&
        perl -e 'exit(syscall($ARGV[0] + 0, -100, $ARGV[1], -100, $ARGV[2], 2) == 0 ? 0 : 1)' "$call" "$1" "$2" 2>/dev/null
}

# The number of the renameat2 call for the programs of this system. Those of a 32-bit system
# make 32-bit calls also on a 64-bit kernel, so the kernel's machine (uname -m) is read with the
# width of the system's own programs (getconf LONG_BIT). Fails where the number is not known.
renameat2_number() {
    local bits
    bits=$(getconf LONG_BIT 2>/dev/null) || return 1
    case $(uname -m):$bits in
        x86_64:64) echo 316 ;;
        x86_64:32 | i?86:32) echo 353 ;;
        aarch64:64) echo 276 ;;
        aarch64:32 | arm*:32) echo 382 ;;
        *) return 1 ;;
    esac
}

# Scratch folders of an install or an update of the app that was cut short: copies in progress,
# downloads, and old bundles moved aside.
leftovers() {
    local folder
    for folder in "$app_home/.$BUNDLE_NAME".new-* "$app_home/.$BUNDLE_NAME".old-* "$app_home/.$BUNDLE_NAME".download-*; do
        [ -e "$folder" ] && printf '%s\n' "$folder"
    done
}

# A cut between the two renames of a swap (an older install.sh, or a file system that cannot
# exchange names) left the bundle's path empty and the old bundle aside: it goes back, whole.
restore_bundle() {
    local folder
    [ -e "$bundle" ] || [ -L "$bundle" ] && return 0
    for folder in "$app_home/.$BUNDLE_NAME".old-*; do
        [ -x "$folder/$BUNDLE_NAME/$PROGRAM" ] || continue
        mv -T "$folder/$BUNDLE_NAME" "$bundle" && echo "Put back the Corvane that an interrupted update had moved aside."
        return 0
    done
}

# Once no installed copy runs, what cut runs left beside the bundle goes.
remove_leftovers() {
    local folder
    [ -z "$(installed_copies)" ] || return 0
    while IFS= read -r folder; do
        [ -n "$folder" ] && rm -rf -- "$folder"
    done < <(leftovers)
}

# Copies the bundle beside the installed one and writes it to disk, then swaps the two names in
# one step: the bundle's path holds the old bundle, then the new one, and never nothing. Where
# names cannot be exchanged, two renames: the old bundle stays until the new one is complete,
# and comes back if the second rename fails; a run cut in between leaves the old one aside,
# where the next run finds it (restore_bundle).
install_bundle() {
    staging=$(mktemp -d "$app_home/.$BUNDLE_NAME.new-XXXXXX")
    cp -R --preserve=mode,timestamps,links --no-dereference "$source_bundle" "$staging/$BUNDLE_NAME" ||
        fail "could not copy the app to $app_home"
    flush_tree "$staging/$BUNDLE_NAME"
    if [ ! -e "$bundle" ] && [ ! -L "$bundle" ]; then
        mv -T "$staging/$BUNDLE_NAME" "$bundle" || fail "could not put the new app in place"
    elif exchange "$staging/$BUNDLE_NAME" "$bundle"; then
        :
    else
        swap_in_two_steps
    fi
    sync -- "$app_home" 2>/dev/null || sync
    remove_scratch
    staging=
    aside=
}

# The swap where names cannot be exchanged.
swap_in_two_steps() {
    aside=$(mktemp -d "$app_home/.$BUNDLE_NAME.old-XXXXXX")
    mv -T "$bundle" "$aside/$BUNDLE_NAME" || fail "could not move the installed app aside"
    if ! mv -T "$staging/$BUNDLE_NAME" "$bundle"; then
        if [ -e "$aside/$BUNDLE_NAME" ] && ! mv -T "$aside/$BUNDLE_NAME" "$bundle"; then
            # The only copy of the old app is kept where it is, not cleaned up.
            local kept=$aside/$BUNDLE_NAME
            aside=
            fail "could not put the new app in place nor the old one back; it is at $kept"
        fi
        fail "could not put the new app in place"
    fi
}

# A value for the launcher's Exec key: quoted, with the characters that are special inside quotes
# escaped, then the string escapes of the file format on top; % is doubled for field codes.
exec_value() {
    local path=$1 quoted
    quoted=${path//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    quoted=${quoted//\`/\\\`}
    quoted=${quoted//\$/\\\$}
    quoted=\"$quoted\"
    quoted=${quoted//\\/\\\\}
    quoted=${quoted//%/%%}
    # GLib looks for the program named by Exec's first word before it turns %% back into %: such a
    # path is started through sh, which gets the path as its $0.
    # shellcheck disable=SC2016 # $0 is for that sh
    case $path in *%*) printf '%s' '/bin/sh -c "exec \\"\\$0\\"" ' ;; esac
    printf '%s' "$quoted"
}

# A plain string value: backslashes are the file format's escape character.
string_value() {
    printf '%s' "${1//\\/\\\\}"
}

write_launcher() {
    local program=$bundle/$PROGRAM
    case $program in
        *$'\n'* | *$'\r'* | *$'\t'*) fail "the install folder $bundle has a line break or tab in its name" ;;
    esac
    mkdir -p "$(dirname "$launcher")"
    local temporary
    temporary_file=$(mktemp "$launcher.XXXXXX")
    temporary=$temporary_file
    cat >"$temporary" <<EOF
[Desktop Entry]
Type=Application
Version=1.0
Name=Corvane
GenericName=Compute engine
Comment=Turns this computer into a worker of the Corvane compute service
Exec=$(exec_value "$program")
TryExec=$(string_value "$program")
Icon=$APP_IDENTIFIER
Terminal=false
Categories=Utility;
Keywords=engine;compute;worker;
StartupNotify=true
StartupWMClass=$WINDOW_CLASS
EOF
    # The lines in other languages (GenericName[de]=…), made from the app's catalogs at build time.
    grep -E '^(Name|GenericName|Comment|Keywords)\[[A-Za-z@_]+\]=' "$bundle/Contents/Resources/launcher.desktop" \
        >>"$temporary" 2>/dev/null || true
    chmod 644 "$temporary"
    mv -f "$temporary" "$launcher"
    temporary_file=
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$(dirname "$launcher")" 2>/dev/null || true
    fi
}

install_icon() {
    local from=$1 to=$2 temporary
    mkdir -p "$(dirname "$to")"
    temporary_file=$(mktemp "$to.XXXXXX")
    temporary=$temporary_file
    cp "$from" "$temporary"
    chmod 644 "$temporary"
    mv -f "$temporary" "$to"
    temporary_file=
}

# The launcher and icons of this app as they are named while being written (mktemp's six
# characters after the name): a run killed then could not remove its file, the next run does.
remove_stale_temporaries() {
    local size
    rm -f -- "$launcher".?????? "$icons/scalable/apps/$APP_IDENTIFIER.svg".??????
    for size in $ICON_SIZES; do rm -f -- "$icons/${size}x$size/apps/$APP_IDENTIFIER.png".??????; done
}

install_icons() {
    local art=$bundle/Contents/Resources/icons size
    install_icon "$art/corvane.svg" "$icons/scalable/apps/$APP_IDENTIFIER.svg"
    for size in $ICON_SIZES; do
        install_icon "$art/corvane-$size.png" "$icons/${size}x$size/apps/$APP_IDENTIFIER.png"
    done
    # Icon caches compare their time with the theme folder's: a newer folder makes them look again.
    touch "$icons"
}

# Alive, and not a zombie that waits for its parent.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# The processes that run the program of the installed bundle (as it is now, before any swap).
installed_copies() {
    local exe pid
    [ -x "$bundle/$PROGRAM" ] || return 0
    for exe in /proc/[0-9]*/exe; do
        [ "$exe" -ef "$bundle/$PROGRAM" ] || continue
        pid=${exe#/proc/}
        echo "${pid%/exe}"
    done
}

# A call on the session bus, when this terminal knows one (a run without one must not start a bus
# of its own): gdbus, else dbus-send. Prints the answer.
bus_call() {
    local destination=$1 path=$2 method=$3 address
    shift 3
    if [ -n "${DBUS_SESSION_BUS_ADDRESS-}" ]; then
        address=$DBUS_SESSION_BUS_ADDRESS
    elif [ -S "${XDG_RUNTIME_DIR-}/bus" ]; then
        address=unix:path=$XDG_RUNTIME_DIR/bus
    else
        return 1
    fi
    if command -v gdbus >/dev/null; then
        DBUS_SESSION_BUS_ADDRESS=$address timeout 10 gdbus call --session --timeout 5 --dest "$destination" \
            --object-path "$path" --method "$method" "$@"
    elif command -v dbus-send >/dev/null; then
        DBUS_SESSION_BUS_ADDRESS=$address timeout 10 dbus-send --session --print-reply --reply-timeout=5000 \
            --dest="$destination" "$path" "$method" ${1+"string:$1"}
    else
        return 1
    fi
}

# The process that holds the app's bus name: the copy that a new start would hand over to.
bus_owner() {
    local answer
    answer=$(bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        "$APP_IDENTIFIER" 2>/dev/null) || return 0
    grep -o '[0-9]\+' <<<"$answer" | tail -n 1
}

# Waits up to $1 seconds for every process after it to end.
wait_gone() {
    local ticks=$(($1 * 10)) pid left
    shift
    while :; do
        left=0
        for pid in "$@"; do alive "$pid" && left=1; done
        [ "$left" = 0 ] && return 0
        [ "$ticks" -gt 0 ] || return 1
        sleep 0.1
        ticks=$((ticks - 1))
    done
}

# Asks the running copies to quit as the tray menu's Quit would: the one that holds the bus name
# through it, with SIGTERM for a copy that cannot be reached so (an older version, no session
# bus) or that does not quit in time. Fails, with nothing changed, while one still runs.
quit_copies() {
    local owner=$1 pid
    shift
    echo "Closing the Corvane that is running..."
    if [ -n "$owner" ] && bus_call "$APP_IDENTIFIER" "$BUS_PATH" "$BUS_INTERFACE.Quit" >/dev/null 2>&1; then
        wait_gone "$QUIT_LIMIT" "$@" && return 0
    fi
    echo "It did not answer; stopping it."
    for pid in "$@"; do
        alive "$pid" && kill -TERM "$pid" 2>/dev/null
    done
    wait_gone "$TERM_LIMIT" "$@" ||
        fail "Corvane is still running and did not quit: quit it from its tray menu, then run install.sh again"
}

# Starts the installed copy detached from this terminal (a session of its own, no standard
# streams and no lock from here), then makes sure that it keeps running.
start_app() {
    if [ -z "${DISPLAY-}" ] && [ -z "${WAYLAND_DISPLAY-}" ]; then
        echo "No display here: start Corvane from the applications menu once you are logged in."
        return 0
    fi
    local program=$bundle/$PROGRAM pid ticks=$((START_CHECK * 10)) status=0
    setsid "$program" </dev/null >/dev/null 2>&1 9<&- &
    pid=$!
    while alive "$pid" && [ "$ticks" -gt 0 ]; do
        sleep 0.1
        ticks=$((ticks - 1))
    done
    if alive "$pid"; then
        echo "Corvane is running; it lives in the system tray."
        return 0
    fi
    wait "$pid" || status=$?
    # A copy that was already running took the start over, and this one ended.
    [ "$status" = 0 ] && [ -n "$(bus_owner)" ] && {
        echo "Corvane was already running; it shows its window."
        return 0
    }
    fail "Corvane did not start (it ended with status $status): start $program in a terminal to see why"
}

check_libraries
take_lock
restore_bundle
replace=1
if bundle_is_current; then replace=0; fi
# A copy that runs from the bundle quits before the bundle is replaced; with a start to come, so
# does any other copy that holds the bus name, since the start would only hand over to it.
owner=$(bus_owner)
stopping=()
if [ "$replace" = 1 ]; then mapfile -t stopping < <(installed_copies); fi
# An installed copy that stays takes the start over and shows its window.
if [ "$start" = 1 ] && [ -n "$owner" ] && ! [ "/proc/$owner/exe" -ef "$bundle/$PROGRAM" ]; then
    stopping+=("$owner")
fi
if [ "${#stopping[@]}" -gt 0 ]; then
    # Only a copy being stopped is asked through the bus name.
    case " ${stopping[*]} " in *" $owner "*) ;; *) owner= ;; esac
    quit_copies "$owner" "${stopping[@]}"
fi
if [ "$replace" = 1 ]; then install_bundle; fi
remove_leftovers
remove_stale_temporaries
install_icons
write_launcher
echo "Corvane is installed in $bundle"
if [ "$start" = 1 ]; then
    start_app
elif [ "${#stopping[@]}" -gt 0 ]; then
    echo "Corvane was closed to be replaced: start it from the applications menu."
fi
