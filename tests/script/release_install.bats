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
teardown() {
    stop_started
    teardown_env
}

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
    # The translated lines, one each per language with a catalog.
    grep -qx "Comment\[de\]=Macht diesen Computer zu einem Worker des Corvane-Rechendienstes" "$launcher"
    grep -qx "GenericName\[ar\]=محرّك حوسبة" "$launcher"
    [ "$(grep -c '^Comment\[' "$launcher")" -eq "$(grep -c '^[a-z]' "$REPO/po/LINGUAS")" ]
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
    # GLib finds the program by Exec's first word before it turns %% into %.
    export XDG_DATA_HOME="$TEST_ROOT/my data \$HOME \"quoted\" it's back\\slash \`tick\` 100%"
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

@test "a copy that fails half way leaves the installed app as it was, and no staging folder" {
    # A quote in the path must not break the clean-up.
    local data="$TEST_ROOT/it's data"
    XDG_DATA_HOME=$data bash "$INSTALL" --no-start
    make_release "$TEST_ROOT/newer" 0.6.0
    # A cp that copies, then fails (a disk that fills up at the last file).
    mkdir "$TEST_ROOT/bin"
    printf '#!/bin/sh\n/bin/cp "$@"\nexit 1\n' >"$TEST_ROOT/bin/cp"
    chmod 755 "$TEST_ROOT/bin/cp"
    XDG_DATA_HOME=$data PATH=$TEST_ROOT/bin:$PATH run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -ne 0 ]
    [[ $output == *"could not copy the app"* ]]
    [[ $output != *"syntax error"* ]]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
}

@test "a swap that cannot put either bundle in place keeps the old one where it says" {
    bash "$INSTALL" --no-start
    local data=$HOME/.local/share
    make_release "$TEST_ROOT/newer" 0.6.0
    # A file system that cannot exchange names, and an mv that moves the installed app aside,
    # then fails (the file system turned read-only).
    no_exchange_tools "$TEST_ROOT/bin"
    # shellcheck disable=SC2016 # the stand-in's own expansions
    printf '#!/bin/sh\n[ "$1" = --exchange ] && exit 1\nn=$(cat "%s/moves" 2>/dev/null || echo 0); echo $((n + 1)) >"%s/moves"\n[ "$n" = 0 ] && exec /bin/mv "$@"\nexit 1\n' \
        "$TEST_ROOT" "$TEST_ROOT" >"$TEST_ROOT/bin/mv"
    PATH=$TEST_ROOT/bin:$PATH run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
    [ "$status" -eq 1 ]
    [[ $output == *"nor the old one back; it is at "* ]]
    local kept=${output##*it is at }
    [ "$(cat "$kept/Contents/Resources/resources/label")" = 0.5.0 ]
    # The next run, on a sound file system, finds the old app aside and puts it back before it
    # replaces it; nothing is left beside the bundle.
    run bash "$INSTALL" --no-start
    [ "$status" -eq 0 ]
    [[ $output == *"Put back the Corvane that an interrupted update had moved aside"* ]]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
}

# Stand-ins in folder $1 for a system whose kernel is $2 (uname -m) and whose own programs are $3
# bits wide (getconf LONG_BIT), where only Perl's syscall can exchange names: it notes the number
# of the call it was asked to make in $HOME/syscall, and fails.
system_of() {
    no_exchange_tools "$1"
    # shellcheck disable=SC2016 # the stand-ins' own expansions
    printf '#!/bin/sh\ncase $1 in -m) echo %s ;; *) exec /bin/uname "$@" ;; esac\n' "$2" >"$1/uname"
    # shellcheck disable=SC2016
    printf '#!/bin/sh\n[ "$1" = LONG_BIT ] && echo %s && exit 0\nexec /usr/bin/getconf "$@"\n' "$3" >"$1/getconf"
    # shellcheck disable=SC2016
    printf '#!/bin/sh\necho "$3" >"$HOME/syscall"\nexit 1\n' >"$1/perl"
    chmod 755 "$1/uname" "$1/getconf" "$1/perl"
}

@test "the exchange through Perl makes the renameat2 call of the system's own programs, not of the kernel" {
    bash "$INSTALL" --no-start
    make_release "$TEST_ROOT/newer" 0.6.0
    local machine bits call
    while read -r machine bits call; do
        rm -rf "${TEST_ROOT:?}/bin" "$HOME/syscall"
        system_of "$TEST_ROOT/bin" "$machine" "$bits"
        PATH=$TEST_ROOT/bin:$PATH run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
        [ "$status" -eq 0 ] || { echo "$machine, $bits bits: $output" >&2; return 1; }
        if [ "$call" = none ]; then
            [ ! -e "$HOME/syscall" ] || { echo "$machine, $bits bits: made call $(cat "$HOME/syscall")" >&2; return 1; }
        else
            [ "$(cat "$HOME/syscall")" = "$call" ] || { echo "$machine, $bits bits: call $(cat "$HOME/syscall"), expected $call" >&2; return 1; }
        fi
        # Two renames instead put it in place all the same.
        [ "$(cat "$HOME/.local/share/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.6.0 ]
        bash "$INSTALL" --no-start
    done <<'CASES'
x86_64 64 316
x86_64 32 353
i686 32 353
aarch64 64 276
aarch64 32 382
armv7l 32 382
mips64 64 none
CASES
}

@test "two install.sh runs at once take turns" {
    bash "$INSTALL" --no-start
    local data=$HOME/.local/share
    make_release "$TEST_ROOT/newer" 0.6.0
    # Another run holds the install folder.
    exec 8<"$data/corvane"
    flock 8
    bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start >"$TEST_ROOT/second.out" 2>&1 8<&- &
    local second=$!
    sleep 1
    # It waits: nothing of it is in the folder yet.
    pid_alive "$second"
    [ "$(ls -A "$data/corvane")" = Corvane.app ]
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
    exec 8<&-
    wait "$second"
    [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.6.0 ]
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
    # It was still running when install.sh said so.
    [[ $output == *"Corvane is running"* ]]
    pid_alive "$(sed -n 4p "$HOME/started")"
}

@test "install.sh says so when the program ends right after it started" {
    printf '#!/bin/sh\necho "cannot open the display" >&2\nexit 1\n' >"$TEST_ROOT/download/Corvane.app/Contents/MacOS/corvane"
    DISPLAY=:99 run bash "$INSTALL"
    [ "$status" -eq 1 ]
    [[ $output == *"Corvane did not start (it ended with status 1)"* ]]
    [[ $output != *"is starting"* ]]
    [[ $output != *"is running"* ]]
}

@test "install.sh refuses a program whose libraries are missing, and names their packages" {
    local built=${SETUP_SCRIPT%/Contents/Resources/resources/node-setup.sh}
    local file needed missing packages
    # The file, the library it needs that this computer lacks, what the error must name.
    while IFS='|' read -r file needed missing packages; do
        rm -rf "$TEST_ROOT/download" "$HOME/.local"
        make_release "$TEST_ROOT/download" 0.5.0
        cp "$built/Contents/MacOS/corvane" "$built/Contents/MacOS/corvane-window" "$TEST_ROOT/download/Corvane.app/Contents/MacOS/"
        # The same length, so the file stays a valid program that needs a library nobody has.
        perl -pi -e "s/\Q$needed\E/$missing/g" "$TEST_ROOT/download/Corvane.app/Contents/$file"
        DISPLAY=:99 run bash "$INSTALL"
        echo "$output"
        [ "$status" -eq 1 ]
        [[ $output == *"$missing ($packages)"* ]]
        [[ $output != *"Corvane is"* ]]
        [ ! -e "$HOME/.local/share/corvane/Corvane.app" ]
        [ ! -e "$HOME/started" ]
    done <<'CASES'
MacOS/corvane|libayatana-appindicator3.so.1|libayatana-appindicator3.so.7|Debian: libayatana-appindicator3-1, Ubuntu: libayatana-appindicator3-1, Fedora: libayatana-appindicator-gtk3
MacOS/corvane|libsodium.so.23|libsodium.so.99|Debian: libsodium23, Ubuntu: libsodium23, Fedora: libsodium
MacOS/corvane-window|libgtk-3.so.0|libgtk-3.so.9|Debian: libgtk-3-0, Ubuntu: libgtk-3-0t64 (libgtk-3-0 before 24.04), Fedora: gtk3
MacOS/corvane-window|libwebkit2gtk-4.1.so.0|libwebkit2gtk-4.1.so.7|Debian: libwebkit2gtk-4.1-0, Ubuntu: libwebkit2gtk-4.1-0, Fedora: webkit2gtk4.1
MacOS/corvane|libXss.so.1|libXss.so.7|Debian: libxss1, Ubuntu: libxss1, Fedora: libXScrnSaver
CASES
}

@test "install.sh names libcurl, which the program loads only when it first needs it, where it is missing" {
    local built=${SETUP_SCRIPT%/Contents/Resources/resources/node-setup.sh} cache
    # The dynamic linker's cache of a computer without libcurl: ldd cannot see the lack.
    mkdir -p "$TEST_ROOT/bin"
    printf '#!/bin/sh\nprintf "1 libs found in cache\\n\\tlibc.so.6 (libc6,x86-64) => /lib/libc.so.6\\n"\n' >"$TEST_ROOT/bin/ldconfig"
    chmod +x "$TEST_ROOT/bin/ldconfig"
    for cache in without with; do
        rm -rf "$TEST_ROOT/download" "$HOME/.local"
        make_release "$TEST_ROOT/download" 0.5.0
        cp "$built/Contents/MacOS/corvane" "$built/Contents/MacOS/corvane-window" "$TEST_ROOT/download/Corvane.app/Contents/MacOS/"
        if [ "$cache" = without ]; then
            PATH="$TEST_ROOT/bin:$PATH" DISPLAY=:99 run bash "$INSTALL" --no-start
            echo "$output"
            [ "$status" -eq 1 ]
            [[ $output == *"libcurl.so.4 (Debian: libcurl4, Ubuntu: libcurl4t64 (libcurl4 before 24.04), Fedora: libcurl)"* ]]
            [ ! -e "$HOME/.local/share/corvane/Corvane.app" ]
        else
            DISPLAY=:99 run bash "$INSTALL" --no-start
            echo "$output"
            [ "$status" -eq 0 ]
            [[ $output != *"libcurl"* ]]
        fi
    done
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

@test "install.sh over the real app while it runs: the copy quits, the new one runs from the installed bundle" {
    local tool
    for tool in xvfb-run dbus-run-session unshare ip gdbus; do
        command -v "$tool" >/dev/null || skip "$tool is missing"
    done
    local built=${SETUP_SCRIPT%/Contents/Resources/resources/node-setup.sh}
    # The app asks 127.0.0.1:8765: a network of its own keeps it from any engine of other tests.
    local namespace=(unshare -n)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare -r -n)
    run "${namespace[@]}" bash -c '
        ip link set lo up
        exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- timeout 240 "$@"
    ' - "$REPO/tests/script/install-over-running" "$built" "$TEST_ROOT"
    echo "$output" | grep -v "^dbus-daemon\[" || true
    [ "$status" -eq 0 ]
    grep -qx ok <<<"$output"
}

@test "a running copy that no bus name reaches is stopped before its bundle is replaced, or nothing changes" {
    local data=$HOME/.local/share ignores_term
    make_release "$TEST_ROOT/newer" 0.6.0
    for ignores_term in no yes; do
        rm -rf "$data"
        bash "$INSTALL" --no-start
        # The installed program as a process (a copy of bash, as an older version without the bus
        # method would be one): it answers SIGTERM, or not.
        local program=$data/corvane/Corvane.app/Contents/MacOS/corvane
        cp /bin/bash "$program"
        local trap=""
        [ "$ignores_term" = yes ] && trap="trap '' TERM;"
        "$program" -c "$trap while :; do sleep 0.2; done" 8<&- &
        local copy=$!
        echo "$copy" >>"$STARTED_PIDS"

        run bash "$TEST_ROOT/newer/Corvane.app/Contents/Resources/install.sh" --no-start
        if [ "$ignores_term" = no ]; then
            [ "$status" -eq 0 ]
            [[ $output == *"did not answer; stopping it"* ]]
            [[ $output == *"start it from the applications menu"* ]]
            [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.6.0 ]
            run pid_alive "$copy"
            [ "$status" -ne 0 ]
        else
            [ "$status" -eq 1 ]
            [[ $output == *"did not quit: quit it from its tray menu"* ]]
            pid_alive "$copy"
            [ "$(readlink "/proc/$copy/exe")" = "$program" ]
            [ "$(cat "$data/corvane/Corvane.app/Contents/Resources/resources/label")" = 0.5.0 ]
            kill -KILL "$copy"
        fi
        wait "$copy" 2>/dev/null || true
        [ "$(ls -A "$data/corvane")" = Corvane.app ]
    done
}

@test "install.sh names gdk-pixbuf's SVG loader when this computer lacks it, and installs all the same" {
    local caches=(/usr/lib/*/gdk-pixbuf-2.0/*/loaders.cache /usr/lib*/gdk-pixbuf-2.0/*/loaders.cache) found=()
    local cache
    for cache in "${caches[@]}"; do [ -f "$cache" ] && found+=("$cache"); done
    [ "${#found[@]}" -gt 0 ] || skip "this computer has no gdk-pixbuf loaders cache"
    unshare -m true 2>/dev/null || skip "hiding the loaders needs 'unshare -m'"
    # As on a minimal system: the loaders' cache names no SVG loader.
    : >"$TEST_ROOT/empty.cache"
    # shellcheck disable=SC2016 # the inner shell's arguments
    run unshare -m bash -c 'for cache in "${@:3}"; do mount --bind "$2" "$cache"; done; bash "$1" --no-start' \
        - "$INSTALL" "$TEST_ROOT/empty.cache" "${found[@]}"
    [ "$status" -eq 0 ]
    [[ $output == *"gdk-pixbuf's SVG loader, for the tray icon (Debian: librsvg2-common, Ubuntu: librsvg2-common, Fedora: librsvg2)"* ]]
    [ -x "$HOME/.local/share/corvane/Corvane.app/Contents/MacOS/corvane" ]
    # With the loader there, nothing is said of it.
    run bash "$INSTALL" --no-start
    [ "$status" -eq 0 ]
    [[ $output != *"SVG loader"* ]]
}

@test "install.sh names gdk-pixbuf's SVG loader with the missing libraries when gdk-pixbuf itself is missing" {
    local built=${SETUP_SCRIPT%/Contents/Resources/resources/node-setup.sh}
    local folders=(/usr/lib/*/gdk-pixbuf-2.0 /usr/lib*/gdk-pixbuf-2.0) found=() folder
    for folder in "${folders[@]}"; do [ -d "$folder" ] && found+=("$folder"); done
    [ "${#found[@]}" -gt 0 ] || skip "this computer has no gdk-pixbuf loaders"
    unshare -m true 2>/dev/null || skip "hiding the loaders needs 'unshare -m'"
    make_release "$TEST_ROOT/download" 0.5.0
    cp "$built/Contents/MacOS/corvane" "$TEST_ROOT/download/Corvane.app/Contents/MacOS/"
    perl -pi -e 's/libsodium\.so\.23/libsodium.so.99/g' "$TEST_ROOT/download/Corvane.app/Contents/MacOS/corvane"
    # As on a bare system: no loaders at all, since gdk-pixbuf comes with the packages to install.
    mkdir "$TEST_ROOT/no-loaders"
    # shellcheck disable=SC2016 # the inner shell's arguments
    DISPLAY=:99 run unshare -m bash -c 'for folder in "${@:3}"; do mount --bind "$2" "$folder"; done; bash "$1"' \
        - "$INSTALL" "$TEST_ROOT/no-loaders" "${found[@]}"
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"libsodium.so.99 ("* ]]
    [[ $output == *"gdk-pixbuf's SVG loader, for the tray icon (Debian: librsvg2-common, Ubuntu: librsvg2-common, Fedora: librsvg2)"* ]]
}

@test "install.sh names bubblewrap and xdg-dbus-proxy for the window's sandbox when they are missing, and installs all the same" {
    local programs=() program
    for program in bwrap xdg-dbus-proxy; do
        program=$(command -v "$program") || skip "this computer has no $program to hide"
        programs+=("$program")
    done
    unshare -m true 2>/dev/null || skip "hiding the programs needs 'unshare -m'"
    # As on a system without them: the programs' paths hold a file that does not run.
    : >"$TEST_ROOT/not-a-program"
    # shellcheck disable=SC2016 # the inner shell's arguments
    run unshare -m bash -c 'for program in "${@:3}"; do mount --bind "$2" "$program"; done; bash "$1" --no-start' \
        - "$INSTALL" "$TEST_ROOT/not-a-program" "${programs[@]}"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"without WebKit's sandbox"* ]]
    [[ $output == *"(Debian: bubblewrap, Ubuntu: bubblewrap, Fedora: bubblewrap)"* ]]
    [[ $output == *"(Debian: xdg-dbus-proxy, Ubuntu: xdg-dbus-proxy, Fedora: xdg-dbus-proxy)"* ]]
    [ -x "$HOME/.local/share/corvane/Corvane.app/Contents/MacOS/corvane" ]
    run bash "$INSTALL" --no-start
    [ "$status" -eq 0 ]
    [[ $output != *"sandbox"* ]]
}
