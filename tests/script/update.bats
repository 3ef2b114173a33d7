#!/usr/bin/env bats
# update ARCHIVE as the app's engine sync runs it: exit 0 without the marker when nothing
# changes, exit 3 while the engine is busy, and otherwise a new engine with the marker and its
# version, keeping the token, the models and the settings.

load helpers

setup() {
    setup_env
    make_next_archive
}
teardown() { teardown_env; }

@test "the same version: exit 0 and no marker" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version pid
    version=$(installed_version)
    pid=$(cat "$HOME/.corvane/engine.pid")
    run_setup update "$ENGINE_ARCHIVE"
    assert_status 0
    refute grep -qF '"changed":true' "$OUT"
    [ "$(installed_version)" = "$version" ]
    [ "$(cat "$HOME/.corvane/engine.pid")" = "$pid" ]
}

@test "a new version: exit 0, the exact marker, the new version last, and everything kept" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local token settings model_time pid
    token=$(cat "$HOME/.corvane/token")
    settings=$(cat "$HOME/.corvane/settings")
    model_time=$(stat -c %Y "$HOME/.corvane/models/corvane-planner-tiny.gguf")
    pid=$(cat "$HOME/.corvane/engine.pid")
    touch "$HOME/.corvane/worker.pause"

    run_setup update "$NEW"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    # The version line the app looks for: the last line with a text "version".
    [ "$(jq -r 'select(.version | type == "string") | .version' "$OUT" | tail -n 1)" = 99.0.1 ]
    [ "$(installed_version)" = 99.0.1 ]

    [ "$(cat "$HOME/.corvane/token")" = "$token" ]
    [ "$(cat "$HOME/.corvane/settings")" = "$settings" ]
    [ "$(stat -c %Y "$HOME/.corvane/models/corvane-planner-tiny.gguf")" = "$model_time" ]
    [ -e "$HOME/.corvane/worker.pause" ]
    [ ! -e "$HOME/.corvane/engine.old" ]
    # The engine was restarted on the new files.
    refute pid_alive "$pid"
    engine_answers
    run_setup status
    [ "$(field status version)" = 99.0.1 ]

    run_setup update "$NEW"
    assert_status 0
    refute grep -qF '"changed":true' "$OUT"
}

@test "a busy engine: exit 3, and nothing changes until its job is done" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version
    version=$(installed_version)
    engine_post /api/dev/job '{"tool":"make_images","seconds":4}'
    run_setup update "$NEW"
    assert_status 3
    refute grep -qF '"changed":true' "$OUT"
    refute grep -qF '"error"' "$OUT"
    [ "$(installed_version)" = "$version" ]
    [ ! -e "$HOME/.corvane/setup.lock" ]
    # Once the job has ended the same update goes through.
    until health | jq -e '.current == null' >/dev/null; do sleep 0.5; done
    run_setup update "$NEW"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
}

@test "another setup holding the lock: exit 3" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    # A live setup run: this test's own shell stands in for it.
    mkdir "$HOME/.corvane/setup.lock"
    bash -c 'exec -a node-setup.sh sleep 30' &
    echo $! >"$HOME/.corvane/setup.lock/pid"
    echo $! >>"$STARTED_PIDS"
    run_setup update "$NEW"
    assert_status 3
    [ "$(installed_version)" != 99.0.1 ]
}

@test "a stopped engine is updated and stays stopped" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    bash "$SETUP_SCRIPT" stop >/dev/null
    run_setup update "$NEW"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    [ "$(installed_version)" = 99.0.1 ]
    refute engine_answers
}

@test "nothing installed: exit 0, no marker, nothing written" {
    run_setup update "$NEW"
    assert_status 0
    refute grep -qF '"changed":true' "$OUT"
    [ ! -e "$HOME/.corvane/engine" ]
}

@test "a damaged archive: a failure with a line holding \"error\", and the old engine runs on" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version
    version=$(installed_version)
    head -c 20000 "$NEW" >"$TEST_ROOT/cut.tar.gz"
    make_archive "$TEST_ROOT/bad-binary.tar.gz" sh -c 'sed -i "s/^version .*/version 99.0.2/" engine/manifest && printf x >>engine/bin/corvane-engine'
    for archive in "$TEST_ROOT/cut.tar.gz" "$TEST_ROOT/bad-binary.tar.gz" "$TEST_ROOT/missing.tar.gz"; do
        run_setup update "$archive"
        assert_status 1
        grep -qF '"error"' "$OUT"
        refute grep -qF '"changed":true' "$OUT"
        [ "$(installed_version)" = "$version" ]
        engine_answers
    done
}

@test "a new engine that does not start is rolled back to the old one" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version
    version=$(installed_version)
    # Its checksum matches, so only starting it shows the fault.
    make_archive "$TEST_ROOT/broken.tar.gz" engine_that_exits 99.0.3
    run_setup update "$TEST_ROOT/broken.tar.gz"
    assert_status 1
    grep -qF '"error"' "$OUT"
    [ "$(installed_version)" = "$version" ]
    engine_answers
}

# The new planner is listed, but its source holds other bytes or is missing.
change_planner_damaged() { change_planner 99.0.6 && printf x >>sources/models/corvane-planner-tiny.gguf; }
change_planner_missing() { change_planner 99.0.7 && rm sources/models/corvane-planner-tiny.gguf; }
change_planner_broken_engine() { change_planner 99.0.8 && engine_that_exits 99.0.8; }

# The new planner, fetched from the file $1 (a FIFO, say) instead of from inside the archive.
change_planner_from() { change_planner 99.0.9 && source_models_from "$1"; }

models_dir() { printf '%s' "$HOME/.corvane/models"; }

@test "a changed model is put in place when the new engine takes over" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    make_archive "$TEST_ROOT/changed.tar.gz" change_planner 99.0.5
    run_setup update "$TEST_ROOT/changed.tar.gz"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    [ "$(sha256sum <"$(models_dir)/corvane-planner-tiny.gguf" | cut -d' ' -f1)" = "$(model_sha corvane-planner-tiny.gguf)" ]
    tail -c 16 "$(models_dir)/corvane-planner-tiny.gguf" | grep -qx 'the next planner'
    [ ! -e "$HOME/.corvane/models.next" ]
    [ ! -e "$HOME/.corvane/models.old" ]
    engine_answers
}

# In an unpacked archive: every model comes from a download server, one never reached here.
models_from_server() {
    awk '$1 == "model" { $7 = "https://127.0.0.1:9/" $4 } { print }' engine/manifest >engine/manifest.new
    mv engine/manifest.new engine/manifest
}
changed_planner_from_server() { change_planner "$1" && models_from_server; }
same_models_from_server() { set_version "$1" && models_from_server; }

@test "with CORVANE_NO_DOWNLOADS an update goes on only when it downloads nothing" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version
    version=$(installed_version)
    cp -a "$(models_dir)" "$TEST_ROOT/models.before"
    make_archive "$TEST_ROOT/download.tar.gz" changed_planner_from_server 99.0.5
    make_archive "$TEST_ROOT/on-disk.tar.gz" same_models_from_server 99.0.6
    make_archive "$TEST_ROOT/bundled.tar.gz" change_planner 99.0.7

    export CORVANE_NO_DOWNLOADS=1
    # A new model from the server: exit 4 before anything is fetched or stopped.
    run_setup update "$TEST_ROOT/download.tar.gz"
    assert_status 4
    grep -q '"status":"warn".*would be downloaded' "$OUT"
    refute grep -q '"Downloading' "$OUT"
    [ "$(installed_version)" = "$version" ]
    diff -r "$TEST_ROOT/models.before" "$(models_dir)"
    [ ! -e "$HOME/.corvane/setup.lock" ]
    engine_answers

    # Models from the server that are already on disk, then a new model inside the archive.
    run_setup update "$TEST_ROOT/on-disk.tar.gz"
    assert_status 0
    [ "$(installed_version)" = 99.0.6 ]
    run_setup update "$TEST_ROOT/bundled.tar.gz"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    [ "$(installed_version)" = 99.0.7 ]
    tail -c 16 "$(models_dir)/corvane-planner-tiny.gguf" | grep -qx 'the next planner'
    engine_answers
}

@test "an update that stops leaves the old engine's models exactly as they were; a repair uses what it fetched" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version archive
    version=$(installed_version)
    cp -a "$(models_dir)" "$TEST_ROOT/models.before"
    make_archive "$TEST_ROOT/damaged.tar.gz" change_planner_damaged
    make_archive "$TEST_ROOT/missing.tar.gz" change_planner_missing
    # A new model that cannot be fetched, and a new engine that does not start after its
    # model was put in place.
    make_archive "$TEST_ROOT/broken.tar.gz" change_planner_broken_engine
    for archive in damaged missing broken; do
        run_setup update "$TEST_ROOT/$archive.tar.gz"
        assert_status 1
        grep -qF '"error"' "$OUT"
        [ "$(installed_version)" = "$version" ]
        diff -r "$TEST_ROOT/models.before" "$(models_dir)" || { echo "models changed by the $archive update" >&2; return 1; }
        [ ! -e "$HOME/.corvane/models.old" ]
        engine_answers
    done
    # The model of the engine that did not start waits in staging, and a repair with that
    # model takes it from there instead of fetching it again.
    tail -c 16 "$HOME/.corvane/models.next/corvane-planner-tiny.gguf" | grep -qx 'the next planner'
    make_archive "$TEST_ROOT/changed.tar.gz" change_planner 99.0.5
    run_setup install text "$TEST_ROOT/changed.tar.gz"
    assert_status 0
    refute grep -q '"Downloading' "$OUT"
    tail -c 16 "$(models_dir)/corvane-planner-tiny.gguf" | grep -qx 'the next planner'
    [ ! -e "$HOME/.corvane/models.next" ]
}

@test "a job that starts while new models download: exit 3 with the old models intact, and the next try uses what was fetched" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local fifo=$TEST_ROOT/model.fifo part=$HOME/.corvane/models.next/corvane-planner-tiny.gguf.part waited=0 code=0 update_pid
    cp -a "$(models_dir)" "$TEST_ROOT/models.before"
    make_archive "$TEST_ROOT/changed.tar.gz" change_planner_from "$fifo"
    tar -xzOf "$TEST_ROOT/changed.tar.gz" sources/models/corvane-planner-tiny.gguf >"$TEST_ROOT/new-model"
    mkfifo "$fifo"
    # The new model arrives in two parts; the engine takes a job in between.
    (head -c 60000 "$TEST_ROOT/new-model"; until [ -e "$TEST_ROOT/go" ]; do sleep 0.1; done; tail -c +60001 "$TEST_ROOT/new-model") >"$fifo" &
    echo $! >>"$STARTED_PIDS"
    OUT=$TEST_ROOT/busy-update.jsonl
    bash "$SETUP_SCRIPT" update "$TEST_ROOT/changed.tar.gz" >"$OUT" 2>/dev/null </dev/null &
    update_pid=$!
    until [ -f "$part" ] && [ "$(wc -c <"$part")" -ge 32768 ]; do
        sleep 0.2
        waited=$((waited + 1))
        [ "$waited" -lt 150 ] || { echo "the model download never started" >&2; cat "$OUT" >&2; return 1; }
    done
    engine_post /api/dev/job '{"tool":"make_images","seconds":5}'
    touch "$TEST_ROOT/go"
    wait "$update_pid" || code=$?
    [ "$code" = 3 ] || { echo "exit status $code, expected 3" >&2; cat "$OUT" >&2; return 1; }
    check_records "$OUT"
    diff -r "$TEST_ROOT/models.before" "$(models_dir)"
    cmp "$TEST_ROOT/new-model" "$HOME/.corvane/models.next/corvane-planner-tiny.gguf"
    [ "$(installed_version)" != 99.0.9 ]
    # After the job, the same update goes through without fetching the model again.
    until health | jq -e '.current == null' >/dev/null; do sleep 0.5; done
    run_setup update "$TEST_ROOT/changed.tar.gz"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    refute grep -q '"Downloading' "$OUT"
    cmp "$TEST_ROOT/new-model" "$(models_dir)/corvane-planner-tiny.gguf"
    [ ! -e "$HOME/.corvane/models.next" ]
}

@test "a rollback whose old models cannot all be moved back keeps them in models.old for the next run" {
    # shellcheck source=/dev/null
    source "$SETUP_SCRIPT"
    set_places
    mkdir -p "$MODELS" "$MODELS_OLD"
    printf 'new planner' >"$MODELS/planner.gguf"
    printf 'old planner' >"$MODELS_OLD/planner.gguf"
    printf 'old image' >"$MODELS_OLD/image.gguf"
    # shellcheck disable=SC2034 # read by restore_replaced_models
    PLACED_MODELS=(planner.gguf)
    # The disk refuses the move of one old model back into place.
    # shellcheck disable=SC2317 # called by restore_replaced_models
    mv() { if [ "${*: -1}" = "$MODELS/image.gguf" ]; then return 1; fi; command mv "$@"; }
    refute restore_replaced_models
    [ "$(cat "$MODELS/planner.gguf")" = "old planner" ]
    [ "$(cat "$MODELS_STAGE/planner.gguf")" = "new planner" ]
    [ "$(cat "$MODELS_OLD/image.gguf")" = "old image" ]
    grep -q 'could not put image.gguf back' "$LOGS/node-setup.log"
    # The next run puts back what is missing, and drops what was replaced.
    unset -f mv
    printf 'old planner' >"$MODELS_OLD/planner.gguf"
    printf 'the newest planner' >"$MODELS/planner.gguf"
    recover_old_models
    [ "$(cat "$MODELS/image.gguf")" = "old image" ]
    [ "$(cat "$MODELS/planner.gguf")" = "the newest planner" ]
    [ ! -e "$MODELS_OLD" ]
}

@test "SIGTERM while the new engine starts brings back the old engine as a background process" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version old_pid
    version=$(installed_version)
    old_pid=$(cat "$HOME/.corvane/engine.pid")
    make_archive "$TEST_ROOT/slow.tar.gz" slow_engine 99.0.4
    OUT=$TEST_ROOT/cancelled.jsonl
    bash "$SETUP_SCRIPT" update "$TEST_ROOT/slow.tar.gz" >"$OUT" 2>/dev/null </dev/null &
    cancel_update_while_engine_starts $! "$old_pid" 99.0.4 "$version"
    [ "$(installed_version)" = "$version" ]
    [ ! -e "$HOME/.corvane/engine.old" ]
    [ ! -e "$HOME/.corvane/setup.lock" ]
    engine_answers
    [ "$(health | jq -r .version)" = "$version" ]
}

