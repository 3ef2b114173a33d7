#!/usr/bin/env bats
# repair, which each start of the engine's unit runs first: what a cut run left is made whole by
# what the links lead to, not by how their text is written; nothing outside ~/.corvane is moved or
# removed, whatever in ~/.corvane links there; and a repair with nothing to do writes nothing.

load helpers

setup() {
    setup_env
    CORV=$HOME/.corvane
    OUTSIDE=$TEST_ROOT/other-disk
    mkdir -p "$CORV/logs" "$OUTSIDE"
}
teardown() { teardown_env; }

# engine_folder DIR VERSION: a whole engine of that version in DIR, its program listed in its
# manifest byte for byte (the program itself never runs here).
engine_folder() {
    local program=$1/bin/corvane-engine
    mkdir -p "$1/bin"
    printf '#!/bin/sh\n# engine %s\nexit 1\n' "$2" >"$program"
    chmod 755 "$program"
    printf 'format 1\nversion %s\nbinary bin/corvane-engine %s %s\n' "$2" "$(wc -c <"$program")" \
        "$(sha256sum "$program" | cut -d' ' -f1)" >"$1/manifest"
}

# Every path under the outside folder with its type, size and checksum: what must not change.
outside_snapshot() {
    (cd "$OUTSIDE" && find . -printf '%p %y %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

@test "repair keeps the engine in use however the engine link is written, and removes the unused one" {
    local text
    while IFS= read -r text; do
        rm -rf "$CORV/engine" "$CORV/engines" "$CORV/engine.new"
        engine_folder "$CORV/engines/1.0" 1.0
        engine_folder "$CORV/engines/0.9" 0.9
        ln -s "${text//CORV/$CORV}" "$CORV/engine"
        # What an older script's cut update left: something to repair.
        mkdir -p "$CORV/engine.new/bin"
        run_setup repair
        assert_status 0
        [ "$(installed_version)" = 1.0 ] || { echo "engine link $text: the engine in use is gone" >&2; return 1; }
        [ -f "$CORV/engines/1.0/manifest" ]
        [ ! -e "$CORV/engines/0.9" ] && [ ! -e "$CORV/engine.new" ] ||
            { echo "engine link $text: the unused engine or engine.new is left" >&2; return 1; }
    done <<'CASES'
engines/1.0
CORV/engines/1.0
./engines/1.0
engines/1.0/
engines//1.0
../.corvane/engines/1.0
CORV/engines/../engines/1.0
CASES
}

# The states below are each an update from 1.0 to 1.1 cut short (engine.previous names 1.0),
# with something in ~/.corvane linked to a folder outside it.

engines_linked() {
    mkdir -p "$OUTSIDE/engines/keep"
    echo "not Corvane's" >"$OUTSIDE/engines/keep/file"
    engine_folder "$OUTSIDE/engines/1.0" 1.0
    engine_folder "$OUTSIDE/engines/1.1" 1.1
    ln -s "$OUTSIDE/engines" "$CORV/engines"
}

# engines/1.0 a link: not the script's own, so not gone back to (nor removed).
engine_folder_linked() {
    engine_folder "$OUTSIDE/1.0" 1.0
    engine_folder "$CORV/engines/1.1" 1.1
    ln -s "$OUTSIDE/1.0" "$CORV/engines/1.0"
}

models_old_linked() {
    engine_folder "$CORV/engines/1.0" 1.0
    engine_folder "$CORV/engines/1.1" 1.1
    mkdir -p "$OUTSIDE/models" "$CORV/models"
    echo "someone else's model" >"$OUTSIDE/models/planner.gguf"
    echo "the new engine's model" >"$CORV/models/planner.gguf"
    ln -s "$OUTSIDE/models" "$CORV/models.old"
}

previous_outside() {
    engine_folder "$OUTSIDE/1.0" 1.0
    engine_folder "$CORV/engines/1.1" 1.1
}

@test "a repair after a cut update moves and removes nothing outside ~/.corvane, whatever links there" {
    local state version previous before
    while read -r state version previous; do
        rm -rf "${CORV:?}"/* "$OUTSIDE"
        mkdir -p "$OUTSIDE"
        "$state"
        ln -s engines/1.1 "$CORV/engine"
        ln -s "${previous//OUTSIDE/$OUTSIDE}" "$CORV/engine.previous"
        before=$(outside_snapshot)
        run_setup repair
        assert_status 0
        [ "$(outside_snapshot)" = "$before" ] || { echo "$state: the outside folder changed" >&2; diff <(echo "$before") <(outside_snapshot) >&2; return 1; }
        [ "$(installed_version)" = "$version" ] || { echo "$state: engine $(installed_version), expected $version" >&2; return 1; }
        [ ! -L "$CORV/engine.previous" ]
        # A linked models.old stays as it is, a link.
        [ "$state" != models_old_linked ] || [ -L "$CORV/models.old" ]
    done <<'CASES'
engines_linked 1.0 engines/1.0
engine_folder_linked 1.1 engines/1.0
models_old_linked 1.0 engines/1.0
previous_outside 1.1 OUTSIDE/1.0
CASES
}

@test "a repair with nothing to repair writes nothing to the setup log; one that repairs opens its lines" {
    engine_folder "$CORV/engines/1.0" 1.0
    ln -s engines/1.0 "$CORV/engine"
    echo "an earlier line" >"$CORV/logs/node-setup.log"
    run_setup repair
    assert_status 0
    [ ! -s "$OUT" ]
    run_setup repair
    [ "$(cat "$CORV/logs/node-setup.log")" = "an earlier line" ]
    # A run cut short: the repair says so in the log, under its own opening line.
    engine_folder "$CORV/engines/1.1" 1.1
    ln -sfn engines/1.1 "$CORV/engine"
    ln -s engines/1.0 "$CORV/engine.previous"
    run_setup repair
    assert_status 0
    [ "$(installed_version)" = 1.0 ]
    [ "$(field repair status)" = "done" ]
    grep -q "\[repair\] ---- repair (pid [0-9]*)$" <(sed -n 2p "$CORV/logs/node-setup.log")
    sed -n 3p "$CORV/logs/node-setup.log" | grep -q "an engine switch was cut short"
    # Other steps open their lines at once.
    run_setup stop
    assert_status 0
    sed -n 5p "$CORV/logs/node-setup.log" | grep -q "\[stop\] ---- stop (pid [0-9]*)$"
}

@test "the engine log's rotation says nothing when there is no log yet, and moves a large one aside" {
    # The same command the unit runs before each start; its output lands in the engine log.
    local rotate logs=$TEST_ROOT/logs
    rotate=$(bash -c 'source "$1" && printf "%s" "$ROTATE_LOG_SH"' _ "$SETUP_SCRIPT")
    [ -n "$rotate" ]
    mkdir -p "$logs"
    run sh -c "$rotate" sh "$logs/engine.log"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ ! -e "$logs/engine.log.1" ]
    truncate -s 10485761 "$logs/engine.log"
    run sh -c "$rotate" sh "$logs/engine.log"
    [ "$status" -eq 0 ] && [ -z "$output" ]
    [ ! -e "$logs/engine.log" ] && [ -e "$logs/engine.log.1" ]
    truncate -s 10485760 "$logs/engine.log"
    run sh -c "$rotate" sh "$logs/engine.log"
    [ -z "$output" ] && [ -e "$logs/engine.log" ]
}
