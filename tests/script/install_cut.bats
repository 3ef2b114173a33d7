#!/usr/bin/env bats
# install.sh cut short at every step on the bundle's path and the scratch folders beside it.
# Where names can be exchanged in one step, the launcher's bundle path holds the whole old or new
# bundle after every cut, and it starts. Where they cannot (two renames), a cut may leave the path
# empty: the next run puts a whole bundle back. Either way the next run finishes, with nothing
# left beside the bundle.

load helpers
load release
load cut

setup() {
    require_strace
    setup_env
    unset DISPLAY WAYLAND_DISPLAY
    make_release "$TEST_ROOT/0.5.0" 0.5.0
    make_release "$TEST_ROOT/0.6.0" 0.6.0
    BUNDLE=$HOME/.local/share/corvane/Corvane.app
}
teardown() {
    stop_started
    teardown_env
}

installed_label() { cat "$BUNDLE/Contents/Resources/resources/label" 2>/dev/null; }

installer_of() { printf '%s' "$TEST_ROOT/$1/Corvane.app/Contents/Resources/install.sh"; }

# The bundle's path holds the whole bundle of one release, and its program starts.
assert_whole_bundle() {
    local label
    label=$(installed_label) || { echo "nothing whole at the bundle's path" >&2; return 1; }
    diff -r --no-dereference "$TEST_ROOT/$label/Corvane.app" "$BUNDLE" >&2
    rm -f "$HOME/started"
    "$BUNDLE/Contents/MacOS/corvane" &
    wait_started
    [ "$(sed -n 2p "$HOME/started")" = "$label" ]
    stop_started
}

# Runs the cuts with PATH $1; $2 "whole" when the bundle's path must be whole after each cut.
cut_installs() {
    local path=$1 expect=$2 plan n target cuts=0
    bash "$(installer_of 0.5.0)" --no-start
    trace_run "$TEST_ROOT/plan.trace" env PATH="$path" bash "$(installer_of 0.6.0)" --no-start >/dev/null 2>&1
    [ "$(installed_label)" = 0.6.0 ]
    # The steps on the bundle's path and on the scratch folders beside it (the copy's first
    # folder, not each of its files).
    plan=$(plan_cuts "$TEST_ROOT/plan.trace" 'share/corvane/(\.Corvane\.app\.[a-z]+-[^/"]*(/Corvane\.app)?|Corvane\.app)"')
    for n in $plan; do
        if [ "$(installed_label)" = 0.5.0 ]; then target=0.6.0; else target=0.5.0; fi
        # shellcheck disable=SC2034 # where cut_after writes the run's output
        OUT=$TEST_ROOT/cut-$n.out
        cut_after "$n" "$TEST_ROOT/cut.trace" env PATH="$path" bash "$(installer_of "$target")" --no-start ||
            { echo "install.sh was not cut at step $n" >&2; return 1; }
        cuts=$((cuts + 1))
        if [ "$expect" = whole ]; then assert_whole_bundle; fi
        # The next run finishes: the bundle it brings, a launcher, and nothing else in the folder.
        env PATH="$path" bash "$(installer_of "$target")" --no-start >"$TEST_ROOT/next.out" 2>&1 ||
            { cat "$TEST_ROOT/next.out" >&2; return 1; }
        [ "$(installed_label)" = "$target" ]
        assert_whole_bundle
        [ "$(ls -A "$HOME/.local/share/corvane")" = Corvane.app ] || { ls -A "$HOME/.local/share/corvane" >&2; return 1; }
        desktop-file-validate "$HOME/.local/share/applications/$APP_IDENTIFIER.desktop"
    done
    [ "$cuts" -ge 3 ]
}

@test "install.sh cut at any step leaves a whole bundle that starts, and the next run finishes" {
    cut_installs "$PATH" whole
}

@test "where names cannot be exchanged, a cut between the two renames is put right by the next run" {
    no_exchange_tools "$TEST_ROOT/bin"
    cut_installs "$TEST_ROOT/bin:$PATH" next-run
}

# A chmod that, at its $1-th call, notes it in $HOME/paused and hangs there; the others are
# real. install.sh runs chmod on each icon's and the launcher's temporary file, just before the
# rename that puts it in place: 1 is the first icon's, 5 the launcher's.
chmod_that_hangs_at() {
    mkdir -p "$TEST_ROOT/bin"
    # shellcheck disable=SC2016 # the stand-in's own expansions
    printf '#!/bin/sh\nn=$(($(cat "%s/chmods" 2>/dev/null || echo 0) + 1)); echo $n >"%s/chmods"\n[ $n = %s ] && touch "$HOME/paused" && exec sleep 60\nexec /bin/chmod "$@"\n' \
        "$TEST_ROOT" "$TEST_ROOT" "$1" >"$TEST_ROOT/bin/chmod"
    /bin/chmod 755 "$TEST_ROOT/bin/chmod"
}

# The launcher's and the icons' files as mktemp names them while they are written.
temporaries() { find "$HOME/.local/share/applications" "$HOME/.local/share/icons" -name "$APP_IDENTIFIER.*.??????" 2>/dev/null; }

@test "install.sh stopped while it writes an icon or the launcher leaves no temporary file, nor does the next run after a kill" {
    local signal at group waited
    while read -r signal at; do
        rm -rf "$HOME/.local" "$HOME/paused" "$TEST_ROOT/chmods"
        chmod_that_hangs_at "$at"
        set -m
        PATH=$TEST_ROOT/bin:$PATH bash "$(installer_of 0.5.0)" --no-start >/dev/null 2>&1 &
        group=$!
        set +m
        waited=0
        until [ -e "$HOME/paused" ]; do
            sleep 0.1
            waited=$((waited + 1))
            [ "$waited" -lt 100 ] || { echo "install.sh never reached chmod $at" >&2; return 1; }
        done
        [ -n "$(temporaries)" ]
        kill "-$signal" -- "-$group"
        wait "$group" || true
        if [ "$signal" != KILL ]; then
            [ -z "$(temporaries)" ] || { echo "$signal at chmod $at left: $(temporaries)" >&2; return 1; }
        fi
        bash "$(installer_of 0.5.0)" --no-start >/dev/null
        [ -z "$(temporaries)" ] || { echo "the run after $signal at chmod $at left: $(temporaries)" >&2; return 1; }
        desktop-file-validate "$HOME/.local/share/applications/$APP_IDENTIFIER.desktop"
    done <<'CASES'
TERM 1
INT 3
HUP 5
TERM 5
KILL 1
KILL 5
CASES
}
