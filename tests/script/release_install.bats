#!/usr/bin/env bats
# The per-user installer of a release: the bundle in the data folder, a launcher that starts it
# from there, the app's icons; an older install replaced only by a complete copy.

load helpers
load release

setup() {
    setup_env
    unset DISPLAY WAYLAND_DISPLAY
    make_release "$TEST_ROOT/download" 0.5.0
    INSTALL=$TEST_ROOT/download/Corvane.app/Contents/Resources/install.sh
}
teardown() { teardown_env; }

@test "install.sh puts the bundle, a valid launcher and the icons in the data folder" {
    run bash "$INSTALL" --no-start
    [ "$status" -eq 0 ]
    local data=$HOME/.local/share
    [ -x "$data/corvane/Corvane.app/Contents/MacOS/corvane" ]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
    local launcher=$data/applications/$APP_IDENTIFIER.desktop
    desktop-file-validate "$launcher"
    grep -qx "Icon=$APP_IDENTIFIER" "$launcher"
    grep -qx "StartupWMClass=Corvane" "$launcher"
    grep -qx "Exec=\"$data/corvane/Corvane.app/Contents/MacOS/corvane\"" "$launcher"
    cmp "$REPO/icons/corvane.svg" "$data/icons/hicolor/scalable/apps/$APP_IDENTIFIER.svg"
    local size
    for size in 48 128 256; do
        cmp "$REPO/icons/corvane-$size.png" "$data/icons/hicolor/${size}x$size/apps/$APP_IDENTIFIER.png"
    done
    # --no-start started nothing, and nothing is left beside the bundle.
    [ ! -e "$HOME/started" ]
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
}

@test "the launcher starts the installed copy, whatever characters the data folder has" {
    export XDG_DATA_HOME="$TEST_ROOT/my data \$HOME \"quoted\" back\\slash \`tick\`"
    run bash "$INSTALL" --no-start
    [ "$status" -eq 0 ]
    local launcher=$XDG_DATA_HOME/applications/$APP_IDENTIFIER.desktop
    desktop-file-validate "$launcher"
    [ ! -e "$HOME/.local/share/applications" ]
    # The desktop's own launcher code reads the entry and runs its Exec line.
    gio launch "$launcher"
    wait_started
    [ "$(sed -n 1p "$HOME/started")" = "$XDG_DATA_HOME/corvane/Corvane.app/Contents/MacOS/corvane" ]
}

@test "a newer release replaces the installed one in place; running it again changes nothing" {
    bash "$INSTALL" --no-start
    local data=$HOME/.local/share
    local launcher_before
    launcher_before=$(cat "$data/applications/$APP_IDENTIFIER.desktop")
    make_release "$TEST_ROOT/newer" 0.6.0
    echo stale >"$data/corvane/Corvane.app/Contents/Resources/resources/only-in-old"

    run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -eq 0 ]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.6.0 ]
    [ ! -e "$data/corvane/Corvane.app/Contents/Resources/resources/only-in-old" ]
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
    # The launcher names the same stable path.
    [ "$(cat "$data/applications/$APP_IDENTIFIER.desktop")" = "$launcher_before" ]

    local inode
    inode=$(stat -c %i "$data/corvane/Corvane.app")
    run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -eq 0 ]
    [ "$(stat -c %i "$data/corvane/Corvane.app")" = "$inode" ]
    # The installed bundle's own installer renews the launcher and leaves the bundle be.
    rm "$data/applications/$APP_IDENTIFIER.desktop"
    run bash "$data/corvane/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -eq 0 ]
    [ "$(stat -c %i "$data/corvane/Corvane.app")" = "$inode" ]
    [ "$(cat "$data/applications/$APP_IDENTIFIER.desktop")" = "$launcher_before" ]
}

@test "a copy that fails half way leaves the installed app as it was" {
    bash "$INSTALL" --no-start
    local data=$HOME/.local/share
    make_release "$TEST_ROOT/newer" 0.6.0
    # A cp that copies, then fails (a disk that fills up at the last file).
    mkdir "$TEST_ROOT/bin"
    printf '#!/bin/sh\n/bin/cp "$@"\nexit 1\n' >"$TEST_ROOT/bin/cp"
    chmod 755 "$TEST_ROOT/bin/cp"
    PATH=$TEST_ROOT/bin:$PATH run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -ne 0 ]
    [[ $output == *"could not copy the app"* ]]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
}

@test "install.sh starts the app detached from its terminal unless told not to" {
    # No display: nothing is started, and the user is told how to start it later.
    run bash "$INSTALL"
    [ "$status" -eq 0 ]
    [[ $output == *"applications menu"* ]]
    [ ! -e "$HOME/started" ]

    DISPLAY=:99 run bash "$INSTALL"
    [ "$status" -eq 0 ]
    wait_started
    [ "$(sed -n 1p "$HOME/started")" = "$HOME/.local/share/corvane/Corvane.app/Contents/MacOS/corvane" ]
    # It leads a session of its own, not the test's.
    [ "$(sed -n 3p "$HOME/started")" != "$(ps -o sid= -p $$ | tr -d ' ')" ]
}

@test "install.sh refuses unknown options and a folder that is not a bundle" {
    run bash "$INSTALL" --now
    [ "$status" -eq 1 ]
    [[ $output == *"unknown option: --now"* ]]
    rm "$TEST_ROOT/download/Corvane.app/Contents/MacOS/corvane"
    run bash "$INSTALL" --no-start
    [ "$status" -eq 1 ]
    [[ $output == *"has no program"* ]]
    [ ! -e "$HOME/.local/share/corvane" ]
}
