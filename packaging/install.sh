#!/bin/bash
# Installs Corvane for this user from an unpacked release, then starts it.
#
#   Corvane.app/Contents/Resources/install.sh [--no-start]
#
# The bundle goes to ${XDG_DATA_HOME:-~/.local/share}/corvane/Corvane.app, where the app later
# updates itself in place; the launcher (applications/app.corvane.engine.desktop) and the icons
# (icons/hicolor/*/apps/app.corvane.engine.*) point at that stable path. An installed copy is
# replaced only once the new one is complete. Running this again changes nothing more.
set -euo pipefail

# The app's identifier names its launcher and icon, as it names its window's application id.
APP_IDENTIFIER=app.corvane.engine
BUNDLE_NAME=Corvane.app
PROGRAM=Contents/MacOS/corvane
# The window's class: GTK takes it from the program's name, "corvane" capitalised.
WINDOW_CLASS=Corvane
ICON_SIZES="48 128 256"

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

# Copies the bundle beside the installed one, then swaps them with two renames; the old bundle
# stays until the new one is complete, and comes back if the second rename fails.
install_bundle() {
    mkdir -p "$app_home"
    if [ "$(cd "$app_home" && pwd -P)/$BUNDLE_NAME" = "$source_bundle" ]; then
        return 0 # run from the installed bundle itself: only the launcher and icons are renewed
    fi
    if [ -d "$bundle" ] && diff -rq --no-dereference "$source_bundle" "$bundle" >/dev/null 2>&1; then
        return 0 # already installed as it is
    fi
    local staging aside
    staging=$(mktemp -d "$app_home/.$BUNDLE_NAME.new-XXXXXX")
    aside=$(mktemp -d "$app_home/.$BUNDLE_NAME.old-XXXXXX")
    # shellcheck disable=SC2064 # the folders are fixed now
    trap "rm -rf '$staging' '$aside'" EXIT
    cp -R --preserve=mode,timestamps,links --no-dereference "$source_bundle" "$staging/$BUNDLE_NAME" ||
        fail "could not copy the app to $app_home"
    if [ -e "$bundle" ]; then
        mv -T "$bundle" "$aside/$BUNDLE_NAME" || fail "could not move the installed app aside"
    fi
    if ! mv -T "$staging/$BUNDLE_NAME" "$bundle"; then
        [ -e "$aside/$BUNDLE_NAME" ] && mv -T "$aside/$BUNDLE_NAME" "$bundle"
        fail "could not put the new app in place"
    fi
    rm -rf "$staging" "$aside"
    trap - EXIT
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
    printf '%s' "${quoted//%/%%}"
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
    temporary=$(mktemp "$launcher.XXXXXX")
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
    chmod 644 "$temporary"
    mv -f "$temporary" "$launcher"
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$(dirname "$launcher")" 2>/dev/null || true
    fi
}

install_icon() {
    local from=$1 to=$2 temporary
    mkdir -p "$(dirname "$to")"
    temporary=$(mktemp "$to.XXXXXX")
    cp "$from" "$temporary"
    chmod 644 "$temporary"
    mv -f "$temporary" "$to"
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

start_app() {
    if [ -z "${DISPLAY-}" ] && [ -z "${WAYLAND_DISPLAY-}" ]; then
        echo "No display here: start Corvane from the applications menu once you are logged in."
        return 0
    fi
    # Detached from this terminal: a session of its own, no standard streams from here.
    setsid -f "$bundle/$PROGRAM" </dev/null >/dev/null 2>&1
    echo "Corvane is starting; it lives in the system tray."
}

# Whether a process runs the program of the installed bundle (as it is now, before any swap).
installed_copy_running() {
    local exe
    [ -x "$bundle/$PROGRAM" ] || return 1
    for exe in /proc/[0-9]*/exe; do
        [ "$exe" -ef "$bundle/$PROGRAM" ] && return 0
    done
    return 1
}

was_running=0
if installed_copy_running; then was_running=1; fi
before=$(ls -id "$bundle" 2>/dev/null || true)
install_bundle
install_icons
write_launcher
echo "Corvane is installed in $bundle"
if [ "$was_running" = 1 ] && [ "$(ls -id "$bundle")" != "$before" ]; then
    # A second launch would only bring the running copy forward.
    echo "The Corvane that was installed before is still running: quit it from its tray menu, then start Corvane again."
elif [ "$start" = 1 ]; then
    start_app
fi
