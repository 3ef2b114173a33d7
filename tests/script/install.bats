#!/usr/bin/env bats
# install text|full ARCHIVE: the steps and their records, what ends up in ~/.corvane, downloads
# that resume, damaged input that is refused, and runs that are cut short and then completed.

load helpers

setup() { setup_env; }
teardown() { teardown_env; }

STEPS='["tools","engine","python","secrets","models","service","finished"]'

@test "install text: each step runs and ends done, in order, then finished and exit 0" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    # The steps appear in the order of the page, each ending with a done record at 100 %.
    [ "$(jq -r .step "$OUT" | uniq | jq -Rsc 'split("\n") | map(select(. != ""))')" = "$STEPS" ]
    jq -e -s 'group_by(.step) | all(last | .status == "done" and .pct == 100)' "$OUT"
    jq -e -s 'all(.pct == null or (.pct >= 0 and .pct <= 100))' "$OUT"
    [ "$(tail -n 1 "$OUT" | jq -r '.step + " " + .status')" = "finished done" ]
    # Models report sizes in GB, and the engine answers on its port.
    [ "$(field models total_gb)" = "$(field models done_gb)" ]
    jq -e -s 'map(select(.step == "models" and .status == "running" and .done_gb != null)) | length > 0' "$OUT"
    engine_answers
}

@test "install leaves the engine, a private token, the models and the settings in ~/.corvane" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local corv=$HOME/.corvane
    [ -x "$corv/engine/bin/corvane-engine" ]
    grep -qx 'version [0-9].*' "$corv/engine/manifest"
    # A fresh 256-bit key, readable and writable by the user alone.
    grep -Eqx '[0-9a-f]{64}' "$corv/token"
    [ "$(stat -c %a "$corv/token")" = 600 ]
    [ "$(stat -c %a "$corv")" = 700 ]
    [ "$(sha256sum <"$corv/models/corvane-planner-tiny.gguf" | cut -d' ' -f1)" = "$(model_sha corvane-planner-tiny.gguf)" ]
    [ ! -e "$corv/models/corvane-image-tiny.safetensors" ]
    grep -qx 'profile=text' "$corv/settings"
    [ ! -e "$corv/setup.lock" ]
    # The token never reaches the output or the log.
    refute grep -qF "$(cat "$corv/token")" "$OUT" "$corv/logs/node-setup.log"
    grep -q 'models: done' "$corv/logs/node-setup.log"
}

@test "install full fetches the image model too" {
    run_setup install full "$ENGINE_ARCHIVE"
    assert_status 0
    [ -f "$HOME/.corvane/models/corvane-image-tiny.safetensors" ]
    run_setup status
    [ "$(field status profile)" = full ]
    [ "$(field status image_model)" = corvane-image-tiny.safetensors ]
}

@test "a second install repairs in place: same token, models kept, engine restarted" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local token first_pid
    token=$(cat "$HOME/.corvane/token")
    first_pid=$(cat "$HOME/.corvane/engine.pid")
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    [ "$(cat "$HOME/.corvane/token")" = "$token" ]
    [ "$(field secrets msg)" = "Kept the existing engine key" ]
    refute grep -q '"Downloading' "$OUT"
    [ "$(cat "$HOME/.corvane/engine.pid")" != "$first_pid" ]
    refute pid_alive "$first_pid"
    engine_answers
}

@test "a partly downloaded model is resumed, not fetched again" {
    local model=corvane-planner-tiny.gguf
    mkdir -p "$HOME/.corvane/models"
    tar -xzOf "$ENGINE_ARCHIVE" "sources/models/$model" | head -c 50000 >"$HOME/.corvane/models/$model.part"
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    grep -q "resuming $model at 50000 of" "$HOME/.corvane/logs/node-setup.log"
    [ "$(field models msg)" = "All models are ready" ]
    jq -e -s --arg m "Resuming $model" 'any(.msg == $m and .done_gb > 0)' "$OUT"
    [ "$(sha256sum <"$HOME/.corvane/models/$model" | cut -d' ' -f1)" = "$(model_sha $model)" ]
    [ ! -e "$HOME/.corvane/models/$model.part" ]
}

@test "damaged model files are caught by the checksum and fetched afresh" {
    local model=corvane-planner-tiny.gguf
    mkdir -p "$HOME/.corvane/models"
    # A partial download with wrong bytes, and a finished file that was cut short.
    head -c 40000 /dev/zero >"$HOME/.corvane/models/$model.part"
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    grep -q "$model failed its checksum" "$HOME/.corvane/logs/node-setup.log"
    truncate -s 1000 "$HOME/.corvane/models/$model"
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    [ "$(sha256sum <"$HOME/.corvane/models/$model" | cut -d' ' -f1)" = "$(model_sha $model)" ]
}

@test "a model whose source does not match its checksum is reported and never installed" {
    make_archive "$TEST_ROOT/bad-model.tar.gz" sh -c 'printf x >>sources/models/corvane-planner-tiny.gguf'
    run_setup install text "$TEST_ROOT/bad-model.tar.gz"
    assert_status 1
    assert_error_record "arrived damaged"
    [ "$(tail -n 1 "$OUT" | jq -r .step)" = models ]
    [ ! -e "$HOME/.corvane/models/corvane-planner-tiny.gguf" ]
    [ ! -e "$HOME/.corvane/models/corvane-planner-tiny.gguf.part" ]
    [ ! -e "$HOME/.corvane/setup.lock" ]
}

@test "missing, truncated, corrupt or tampered archives are refused before anything is installed" {
    local size archive
    size=$(wc -c <"$ENGINE_ARCHIVE")
    head -c $((size / 2)) "$ENGINE_ARCHIVE" >"$TEST_ROOT/truncated.tar.gz"
    cp "$ENGINE_ARCHIVE" "$TEST_ROOT/corrupt.tar.gz"
    printf 'garbage!' | dd of="$TEST_ROOT/corrupt.tar.gz" bs=1 seek=$((size / 3)) conv=notrunc 2>/dev/null
    echo "not an archive" >"$TEST_ROOT/text.tar.gz"
    make_archive "$TEST_ROOT/binary.tar.gz" sh -c 'printf x >>engine/bin/corvane-engine'
    make_archive "$TEST_ROOT/escape.tar.gz" sh -c 'mkdir -p engine/x && ln -s /etc engine/x/etc'
    make_archive "$TEST_ROOT/platform.tar.gz" sed -i 's/^platform .*/platform darwin-arm64/' engine/manifest
    for archive in "$TEST_ROOT/none.tar.gz" "$TEST_ROOT/truncated.tar.gz" "$TEST_ROOT/corrupt.tar.gz" \
        "$TEST_ROOT/text.tar.gz" "$TEST_ROOT/binary.tar.gz" "$TEST_ROOT/escape.tar.gz" "$TEST_ROOT/platform.tar.gz"; do
        run_setup install text "$archive"
        assert_status 1
        assert_error_record
        [ "$(tail -n 1 "$OUT" | jq -r .step)" = engine ]
        [ ! -e "$HOME/.corvane/engine" ] || { echo "installed from $archive" >&2; return 1; }
        [ ! -e "$HOME/.corvane/setup.lock" ]
    done
    run_setup install text "$TEST_ROOT/none.tar.gz"
    assert_error_record "is missing"
    run_setup install text "$TEST_ROOT/platform.tar.gz"
    assert_error_record "built for darwin-arm64"
}

# Starts an install whose model comes through a FIFO that delivers 60000 bytes and then
# stalls, and waits until curl has written part of them. Sets INSTALL_PID and FEEDER_PID.
start_stalled_install() {
    local fifo=$TEST_ROOT/model.fifo waited=0
    mkfifo "$fifo"
    make_archive "$TEST_ROOT/fifo.tar.gz" source_models_from "$fifo"
    tar -xzOf "$ENGINE_ARCHIVE" sources/models/corvane-planner-tiny.gguf >"$TEST_ROOT/model"
    (head -c 60000 "$TEST_ROOT/model"; exec sleep 60) >"$fifo" &
    FEEDER_PID=$!
    echo "$FEEDER_PID" >>"$STARTED_PIDS"
    OUT=$TEST_ROOT/stalled.jsonl
    setsid bash "$SETUP_SCRIPT" install text "$TEST_ROOT/fifo.tar.gz" >"$OUT" 2>/dev/null </dev/null &
    INSTALL_PID=$!
    local part=$HOME/.corvane/models/corvane-planner-tiny.gguf.part
    until [ -f "$part" ] && [ "$(wc -c <"$part")" -ge 32768 ]; do
        sleep 0.2
        waited=$((waited + 1))
        [ "$waited" -lt 150 ] || { echo "the download never started" >&2; cat "$OUT" >&2; return 1; }
    done
}

# The model now comes from a plain file at the same place.
unstall_source() {
    kill "$FEEDER_PID" 2>/dev/null || true
    rm -f "$TEST_ROOT/model.fifo"
    cp "$TEST_ROOT/model" "$TEST_ROOT/model.fifo"
}

@test "status shows setup_running while an install holds the setup lock; a second install is refused" {
    start_stalled_install
    run_setup status
    [ "$(field status setup_running)" = true ]
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 1
    assert_error_record "Another Corvane setup is still running"
    # The models step reports its progress with sizes, and a rate once a second has passed.
    local waited=0
    until jq -e -s 'any(.step == "models" and .status == "running" and .done_gb > 0 and .total_gb > 0
                        and .mb_s != null and .eta_s != null)' "$TEST_ROOT/stalled.jsonl" >/dev/null; do
        sleep 0.5
        waited=$((waited + 1))
        [ "$waited" -lt 20 ] || { cat "$TEST_ROOT/stalled.jsonl" >&2; return 1; }
    done
    kill -TERM -- "-$INSTALL_PID"
    wait "$INSTALL_PID" || true
    run_setup status
    [ "$(field status setup_running)" = false ]
}

@test "cancelling an install ends it with an error record, keeps the partial download and frees the lock" {
    start_stalled_install
    # The app cancels by sending SIGTERM to the script's process group.
    kill -TERM -- "-$INSTALL_PID"
    local code=0
    wait "$INSTALL_PID" || code=$?
    [ "$code" != 0 ]
    assert_error_record "finished downloads are kept"
    [ "$(tail -n 1 "$OUT" | jq -r .step)" = models ]
    [ ! -e "$HOME/.corvane/setup.lock" ]
    [ -s "$HOME/.corvane/models/corvane-planner-tiny.gguf.part" ]
    refute pgrep -f "curl.*$TEST_ROOT"
}

@test "an install killed outright is completed by the next install, which resumes the download" {
    start_stalled_install
    # Only the script dies (as in a crash); its curl is left behind, still downloading.
    local curl_pid
    curl_pid=$(cat "$HOME/.corvane/setup.lock/download.pid")
    pid_alive "$curl_pid"
    kill -KILL "$INSTALL_PID"
    wait "$INSTALL_PID" || true
    [ -d "$HOME/.corvane/setup.lock" ]
    unstall_source
    run_setup install text "$TEST_ROOT/fifo.tar.gz"
    assert_status 0
    [ "$(field finished status)" = "done" ]
    refute pid_alive "$curl_pid"
    grep -q "cleared the lock of an interrupted setup" "$HOME/.corvane/logs/node-setup.log"
    grep -Eq "resuming corvane-planner-tiny.gguf at [0-9]+ of" "$HOME/.corvane/logs/node-setup.log"
    [ "$(sha256sum <"$HOME/.corvane/models/corvane-planner-tiny.gguf" | cut -d' ' -f1)" = "$(model_sha corvane-planner-tiny.gguf)" ]
    engine_answers
}

@test "a run killed between the two moves of the engine folder is repaired by the next run" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    bash "$SETUP_SCRIPT" stop >/dev/null
    # As if killed after moving the old engine aside and before moving the new one in.
    mv "$HOME/.corvane/engine" "$HOME/.corvane/engine.old"
    run_setup status
    [ "$(field status installed)" = false ]
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    [ ! -e "$HOME/.corvane/engine.old" ]
    run_setup status
    [ "$(field status installed)" = true ]
}

@test "not enough disk space for the models is reported before downloading" {
    make_archive "$TEST_ROOT/huge.tar.gz" sed -i 's/^\(model text planner [^ ]*\) [0-9]*/\1 900000000000000/' engine/manifest
    run_setup install text "$TEST_ROOT/huge.tar.gz"
    assert_status 1
    assert_error_record "Not enough free disk space for the models"
    [ ! -e "$HOME/.corvane/models/corvane-planner-tiny.gguf.part" ]
}

@test "an install refuses to start beside an engine it did not install" {
    bash -c 'exec 3>&-; cd "$1" && tar -xzf "$2" engine/bin/corvane-engine && exec engine/bin/corvane-engine' _ "$TEST_ROOT" "$ENGINE_ARCHIVE" \
        </dev/null >/dev/null 2>&1 &
    echo $! >>"$STARTED_PIDS"
    until engine_answers; do sleep 0.1; done
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 1
    assert_error_record "did not install already answers"
}

# In an unpacked archive: an engine that needs its own Python environment, with no libraries.
needs_python() {
    sed -i 's/^python no$/python yes/' engine/manifest
    mkdir -p engine/python
    : >engine/python/requirements.txt
}

@test "an engine that needs Python gets its own environment" {
    python3 -m venv "$TEST_ROOT/probe" >/dev/null 2>&1 || skip "python3 cannot make environments here"
    make_archive "$TEST_ROOT/python.tar.gz" needs_python
    run_setup install text "$TEST_ROOT/python.tar.gz"
    assert_status 0
    [ "$(field python msg)" = "Python environment ready" ]
    "$HOME/.corvane/python/bin/python" -c 'import sys; assert sys.prefix.endswith("/.corvane/python")'
    run_setup uninstall
    [ ! -e "$HOME/.corvane/python" ]
}

@test "an engine that needs Python says so when this computer's Python is too old" {
    make_archive "$TEST_ROOT/python.tar.gz" needs_python
    mkdir -p "$TEST_ROOT/bin"
    # shellcheck disable=SC2016 # a script for the fake python3, not for this shell
    printf '#!/bin/sh\n[ "$1" = --version ] && echo "Python 3.8.10"\nexit 1\n' >"$TEST_ROOT/bin/python3"
    chmod +x "$TEST_ROOT/bin/python3"
    PATH=$TEST_ROOT/bin:$PATH run_setup install text "$TEST_ROOT/python.tar.gz"
    assert_status 1
    assert_error_record "needs Python 3.10 or later, but Python 3.8.10 is installed"
    [ "$(tail -n 1 "$OUT" | jq -r .step)" = python ]
}
