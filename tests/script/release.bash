# shellcheck shell=bash
# A release bundle as scripts/release packs it, with a stand-in program, for the installer's tests.

REPO=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
APP_IDENTIFIER=app.corvane.engine

# make_release DIR LABEL: DIR/Corvane.app with the real install.sh and icons. Its program notes
# in $HOME/started the path it was started as, its label, its session and its pid, and then runs
# on for a minute, as an app would (stop_started ends it).
make_release() {
    local bundle=$1/Corvane.app
    mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources/icons" "$bundle/Contents/Resources/resources"
    cat >"$bundle/Contents/MacOS/corvane" <<PROGRAM
#!/bin/bash
printf '%s\n' "\$0" "$2" "\$(ps -o sid= -p \$\$ | tr -d ' ')" "\$\$" >"\$HOME/started"
exec sleep 60
PROGRAM
    chmod 755 "$bundle/Contents/MacOS/corvane"
    echo "$2" >"$bundle/Contents/Resources/resources/label"
    cp "$REPO/packaging/install.sh" "$bundle/Contents/Resources/install.sh"
    cp "$REPO"/icons/corvane.svg "$REPO"/icons/corvane-{48,128,256}.png "$bundle/Contents/Resources/icons/"
    # The launcher's lines in other languages, as the build made them.
    cp "$(dirname "$SETUP_SCRIPT")/../launcher.desktop" "$bundle/Contents/Resources/launcher.desktop"
}

# The launcher and icons install.sh writes under the data folder $1.
installed_entries() {
    printf '%s\n' "$1/applications/$APP_IDENTIFIER.desktop" "$1/icons/hicolor/scalable/apps/$APP_IDENTIFIER.svg" \
        "$1/icons/hicolor/48x48/apps/$APP_IDENTIFIER.png" "$1/icons/hicolor/128x128/apps/$APP_IDENTIFIER.png" \
        "$1/icons/hicolor/256x256/apps/$APP_IDENTIFIER.png"
}

# Waits up to 5 s for the stand-in program to have started.
wait_started() {
    local waited=0
    while [ ! -s "$HOME/started" ] && [ "$waited" -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    [ -s "$HOME/started" ]
}

# Ends the stand-in program that install.sh started, if it runs.
stop_started() {
    [ -s "$HOME/started" ] && stop_engine_pid "$(sed -n 4p "$HOME/started")"
    return 0
}

# Puts in folder $1 (to go first in PATH) an mv without --exchange and a python3 and a perl that
# fail: install.sh then cannot exchange names in one step, as on a file system that cannot.
no_exchange_tools() {
    mkdir -p "$1"
    # shellcheck disable=SC2016 # the stand-in's own "$@"
    printf '#!/bin/sh\n[ "$1" = --exchange ] && exit 1\nexec /bin/mv "$@"\n' >"$1/mv"
    printf '#!/bin/sh\nexit 1\n' >"$1/python3"
    cp "$1/python3" "$1/perl"
    chmod 755 "$1/mv" "$1/python3" "$1/perl"
}
