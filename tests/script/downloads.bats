#!/usr/bin/env bats
# Model downloads that stall: broken off after a stretch with nothing arriving, tried again from
# where they stopped, and reported in words once the tries are used up. And a repair that
# re-checks the models on disk, which shows its progress while the checksums run.

load helpers

setup() {
    setup_env
    MODEL=corvane-planner-tiny.gguf
    # Seconds without data before a download is broken off: short, so a stall takes seconds.
    export CORVANE_DOWNLOAD_STALL_S=1
}
teardown() { teardown_env; }

# Runs the setup like run_setup, but ends it after $1 seconds: a download that hangs fails the
# test instead of holding up the suite.
run_setup_within() {
    local seconds=$1
    shift
    OUT=$TEST_ROOT/out.$RANDOM.jsonl
    set +e
    timeout "$seconds" bash "$SETUP_SCRIPT" "$@" >"$OUT" 2>/dev/null </dev/null
    # shellcheck disable=SC2034 # read by assert_status
    SETUP_STATUS=$?
    set -e
    check_records "$OUT"
}

# Serves the planner model over HTTPS, stopping at byte $1 (mode $2: "once" or "always"; see
# stall_server.py), and makes ARCHIVE an archive that fetches the models from it.
serve_stalling_model() {
    local stall_at=$1 mode=$2 waited=0
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
        -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$TEST_ROOT/key.pem" -out "$TEST_ROOT/cert.pem" 2>/dev/null
    # curl trusts this certificate alone for the test's downloads.
    export CURL_CA_BUNDLE=$TEST_ROOT/cert.pem
    tar -xzOf "$ENGINE_ARCHIVE" "sources/models/$MODEL" >"$TEST_ROOT/model"
    SERVED_FROM=$TEST_ROOT/requests.log
    python3 "$BATS_TEST_DIRNAME/stall_server.py" "$TEST_ROOT/cert.pem" "$TEST_ROOT/key.pem" \
        "$TEST_ROOT/model" "$stall_at" "$mode" "$TEST_ROOT/port" "$SERVED_FROM" </dev/null >/dev/null 2>&1 3>&- &
    echo $! >>"$STARTED_PIDS"
    until [ -s "$TEST_ROOT/port" ]; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 100 ] || { echo "the model server did not start" >&2; return 1; }
    done
    ARCHIVE=$TEST_ROOT/served.tar.gz
    make_archive "$ARCHIVE" source_models_from_url "https://127.0.0.1:$(cat "$TEST_ROOT/port")/$MODEL"
}

# In an unpacked archive: fetch the models of all profiles from the address $1.
source_models_from_url() {
    awk -v url="$1" '$1 == "model" { $7 = url } { print }' engine/manifest >engine/manifest.new
    mv engine/manifest.new engine/manifest
}

@test "a download that stalls is broken off and resumed from where it stopped" {
    serve_stalling_model 60000 once
    run_setup_within 60 install text "$ARCHIVE"
    assert_status 0
    # The retry is announced while it happens; the second request asks for the rest only.
    jq -e -s --arg m "The download of $MODEL stalled; trying again" \
        'any(.step == "models" and .status == "running" and .msg == $m and .done_gb > 0)' "$OUT"
    [ "$(cat "$SERVED_FROM")" = $'from 0\nfrom 60000' ]
    grep -q "trying the download of $MODEL again (2 of 4), from byte 60000" "$HOME/.corvane/logs/node-setup.log"
    cmp "$TEST_ROOT/model" "$HOME/.corvane/models/$MODEL"
    [ ! -e "$HOME/.corvane/models/$MODEL.part" ]
    [ "$(field finished status)" = "done" ]
}

@test "a download that keeps stalling ends in an error that says so, and keeps what arrived" {
    serve_stalling_model 60000 always
    run_setup_within 60 install text "$ARCHIVE"
    assert_status 1
    assert_error_record "The download of $MODEL stalled: nothing arrived for 1 seconds, and 3 more tries did not finish it."
    [ "$(tail -n 1 "$OUT" | jq -r .step)" = models ]
    # Every try after the first resumed at the bytes already there.
    [ "$(cat "$SERVED_FROM")" = $'from 0\nfrom 60000\nfrom 60000\nfrom 60000' ]
    [ "$(wc -c <"$HOME/.corvane/models/$MODEL.part")" = 60000 ]
    cmp -n 60000 "$TEST_ROOT/model" "$HOME/.corvane/models/$MODEL.part"
    [ ! -e "$HOME/.corvane/setup.lock" ]
    refute pgrep -f "curl.*127.0.0.1:$(cat "$TEST_ROOT/port")/"
}

# A sha256sum that reads model files slowly, as a disk does with a model of several GB.
slow_checksums() {
    mkdir -p "$TEST_ROOT/bin"
    cat >"$TEST_ROOT/bin/sha256sum" <<'EOF'
#!/usr/bin/env python3
import hashlib, sys, time
path = sys.argv[1]
digest = hashlib.sha256()
with open(path, "rb") as f:
    while chunk := f.read(16384):
        digest.update(chunk)
        if path.endswith(".gguf"):
            time.sleep(0.3)
print(f"{digest.hexdigest()}  {path}")
EOF
    chmod +x "$TEST_ROOT/bin/sha256sum"
}

@test "a repair shows progress while it re-checks the models already downloaded" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    slow_checksums
    PATH=$TEST_ROOT/bin:$PATH run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    refute grep -q '"Downloading' "$OUT"
    # Records keep coming while the model is read, and their percentage follows the reading.
    jq -e -s 'map(select(.step == "models" and .msg == "Checking the downloaded models"))
              | length >= 3 and all(.status == "running" and .total_gb > 0)
                and any(.pct > 0 and .pct < 100) and (map(.pct) == (map(.pct) | sort))' "$OUT" ||
        { cat "$OUT" >&2; return 1; }
    [ "$(field models msg)" = "All models are ready" ]
}
