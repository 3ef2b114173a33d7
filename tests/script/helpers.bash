# shellcheck shell=bash
# Shared by the setup script's tests: a fresh HOME and engine port per test, running the script
# and reading its records, and stopping every engine a test started.

# Status values a record may have.
STATUSES='["done","warn","error","running"]'

setup_env() {
    TEST_ROOT=$(mktemp -d "${BATS_TMPDIR:-/tmp}/corvane-test.XXXXXX")
    export HOME=$TEST_ROOT/home
    mkdir -p "$HOME"
    CORVANE_ENGINE_PORT=$(free_port)
    export CORVANE_ENGINE_PORT
    export CORVANE_SERVICE_MANAGER=process
    unset CORVANE_DOWNLOAD_RATE XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    ENGINE_URL=http://127.0.0.1:$CORVANE_ENGINE_PORT
    STARTED_PIDS=$TEST_ROOT/started.pids
    : >"$STARTED_PIDS"
}

teardown_env() {
    local pid log
    # A failed test shows the end of the logs, which say why (the engine log never holds the key).
    if [ -z "${BATS_TEST_COMPLETED:-}" ]; then
        for log in "$HOME/.corvane/logs/node-setup.log" "$HOME/.corvane/logs/engine.log"; do
            [ -f "$log" ] && { echo "--- last lines of $log"; tail -n 15 "$log"; }
        done
    fi
    # Engines the script started, then any process the test started itself.
    stop_engine_pid "$(cat "$HOME/.corvane/engine.pid" 2>/dev/null)"
    while read -r pid; do stop_engine_pid "$pid"; done <"$STARTED_PIDS"
    rm -rf "$TEST_ROOT"
}

# A port nothing listens on, below the kernel's ephemeral range (32768 and up): there, the own end
# of any connection on the machine may hold a port that nothing listens on, and the engine could
# not take it.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12768))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

# Alive, and not a zombie waiting to be reaped.
pid_alive() {
    [ -n "$1" ] && [ -n "$({ tr -d '\0' <"/proc/$1/cmdline"; } 2>/dev/null)" ]
}

stop_engine_pid() {
    local pid=$1 waited=0
    pid_alive "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null
    while pid_alive "$pid" && [ "$waited" -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    pid_alive "$pid" && kill -KILL "$pid" 2>/dev/null
    return 0
}

# Runs the script with its arguments. Sets SETUP_STATUS and OUT (the output file), and fails
# the test when a line is not a record: a JSON object with a text step and a known status.
run_setup() {
    OUT=$TEST_ROOT/out.$RANDOM.jsonl
    set +e
    bash "$SETUP_SCRIPT" "$@" >"$OUT" 2>/dev/null </dev/null
    SETUP_STATUS=$?
    set -e
    check_records "$OUT"
}

check_records() {
    local line number=0
    while IFS= read -r line; do
        number=$((number + 1))
        if ! jq -e --argjson statuses "$STATUSES" \
            'type == "object" and (.step | type) == "string" and (.status as $s | $statuses | index($s) != null)' \
            >/dev/null 2>&1 <<<"$line"; then
            echo "line $number is not a setup record: $line" >&2
            return 1
        fi
    done <"$1"
}

# The last record of a step (optionally with a status), as JSON; fails when there is none.
record() {
    local found
    found=$(jq -c --arg step "$1" --arg status "${2-}" \
        'select(.step == $step and ($status == "" or .status == $status))' "$OUT" | tail -n 1)
    [ -n "$found" ] || { echo "no record with step $1 ${2-}" >&2; cat "$OUT" >&2; return 1; }
    printf '%s\n' "$found"
}

# A field of the last record of a step, as jq prints it (-r: texts without quotes).
field() { record "$1" | jq -r --arg key "$2" '.[$key] | if . == null then "null" else . end'; }

# Fails when the command succeeds (a plain "!" does not fail a bats test).
refute() {
    if "$@" >/dev/null 2>&1; then
        echo "expected to fail: $*" >&2
        return 1
    fi
}

assert_status() {
    if [ "$SETUP_STATUS" != "$1" ]; then
        echo "exit status $SETUP_STATUS, expected $1; output:" >&2
        cat "$OUT" >&2
        return 1
    fi
}

# The last record says what went wrong, and it is an error.
assert_error_record() {
    local last
    last=$(tail -n 1 "$OUT")
    jq -e '.status == "error" and (.msg | type == "string" and length > 10)' >/dev/null <<<"$last" || {
        echo "last record is no error with a message: $last" >&2
        return 1
    }
    if [ -n "${1-}" ]; then
        jq -e --arg text "$1" '.msg | contains($text)' >/dev/null <<<"$last" || {
            echo "error message does not mention '$1': $last" >&2
            return 1
        }
    fi
}

health() { curl --silent --fail --max-time 3 "$ENGINE_URL/api/health"; }

engine_answers() { health >/dev/null; }

token_header() { printf 'Authorization: Bearer %s\n' "$(tr -d ' \n' <"$HOME/.corvane/token")" >"$TEST_ROOT/auth.header"; }

# A request to the engine with the token from ~/.corvane, kept out of the command line.
engine_post() {
    token_header
    curl --silent --max-time 5 -H @"$TEST_ROOT/auth.header" -H 'Content-Type: application/json' \
        -d "$2" "$ENGINE_URL$1"
}

# An archive like the shipped one, changed by a command run in its unpacked folder:
# make_archive OUTPUT COMMAND...
make_archive() {
    local output=$1 dir
    shift
    dir=$(mktemp -d "$TEST_ROOT/archive.XXXXXX")
    tar -xzf "$ENGINE_ARCHIVE" -C "$dir"
    (cd "$dir" && "$@")
    tar -czf "$output" -C "$dir" engine sources
    rm -rf "$dir"
}

# In an unpacked archive: give the engine another version.
set_version() { sed -i "s/^version .*/version $1/" engine/manifest; }

# In an unpacked archive: list the engine program as it now is, with version $1.
list_engine_program() {
    local sum size
    sum=$(sha256sum engine/bin/corvane-engine | cut -d' ' -f1)
    size=$(wc -c <engine/bin/corvane-engine)
    sed -i "s|^binary .*|binary bin/corvane-engine $size $sum|" engine/manifest
    set_version "$1"
}

# In an unpacked archive: version $1 of an engine program that ends at once, listed with its true
# checksum, so only starting it shows the fault.
engine_that_exits() {
    printf '#!/bin/sh\nexit 1\n' >engine/bin/corvane-engine
    list_engine_program "$1"
}

# In an unpacked archive: version $1 of an engine that takes 5 s before it starts.
slow_engine() {
    mv engine/bin/corvane-engine engine/bin/corvane-engine.real
    # shellcheck disable=SC2016 # "$0" is the engine script's own
    printf '#!/bin/sh\nsleep 5\nexec "$0.real"\n' >engine/bin/corvane-engine
    list_engine_program "$1"
}

# In an unpacked archive: a planner model with other bytes, listed with its new size and
# checksum, in an engine of version $1.
change_planner() {
    local model=sources/models/corvane-planner-tiny.gguf size sum
    set_version "$1"
    printf 'the next planner' >>"$model"
    size=$(wc -c <"$model")
    sum=$(sha256sum "$model" | cut -d' ' -f1)
    awk -v s="$size" -v h="$sum" '$1 == "model" && $4 == "corvane-planner-tiny.gguf" { $5 = s; $6 = h } { print }' \
        engine/manifest >engine/manifest.new
    mv engine/manifest.new engine/manifest
}

# In an unpacked archive: fetch the models of all profiles from the file $1 (a path, which
# may be a FIFO) instead of from inside the archive.
source_models_from() {
    awk -v url="file://$1" '$1 == "model" { $7 = url } { print }' engine/manifest >engine/manifest.new
    mv engine/manifest.new engine/manifest
}

# The archive an update test moves to: the shipped engine as version 99.0.1, in $NEW.
make_next_archive() {
    NEW=$TEST_ROOT/engine-next.tar.gz
    make_archive "$NEW" set_version 99.0.1
}

# The version of the engine now installed.
installed_version() { sed -n 's/^version //p' "$HOME/.corvane/engine/manifest"; }

# Cancels an update of the engine in the background ($1, writing its records to $OUT) at its
# weakest point: once it has stopped the old engine (pid $2) and put version $3 in place, while
# the new engine is still starting. The update must fail with an error saying version $4 stays.
cancel_update_while_engine_starts() {
    local update_pid=$1 old_pid=$2 new_version=$3 old_version=$4 code=0 waited=0
    until ! pid_alive "$old_pid" && [ "$(installed_version)" = "$new_version" ]; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 300 ] || { echo "the update never stopped the old engine" >&2; cat "$OUT" >&2; return 1; }
    done
    kill -TERM "$update_pid"
    wait "$update_pid" || code=$?
    [ "$code" != 0 ] || { echo "the cancelled update exited 0" >&2; return 1; }
    check_records "$OUT"
    assert_error_record "$old_version stays"
}

model_sha() { awk -v f="$1" '$1 == "model" && $4 == f { print $6; exit }' "$HOME/.corvane/engine/manifest"; }

# The niceness of process $1 (field 19 of its stat line; the name in field 2 may hold blanks).
niceness() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f17; }

# The processor and disk priority of the engine process $1: the lowest there is.
assert_lowest_priority() {
    [ "$(niceness "$1")" = 19 ] || { echo "niceness $(niceness "$1"), expected 19" >&2; return 1; }
    [ "$(ionice -p "$1")" = idle ] || { echo "I/O class $(ionice -p "$1"), expected idle" >&2; return 1; }
}

# Makes the engine log $1 bytes long, behind a line that marks it as the old one.
grow_engine_log() {
    echo "a line of the old log" >>"$HOME/.corvane/logs/engine.log"
    truncate -s "$1" "$HOME/.corvane/logs/engine.log"
}

# After an engine start with a log of $1 bytes before it (and the few lines of a stop): over
# 10 MiB the log was moved to engine.log.1 and the engine began a new one; below, it goes on.
assert_log_rotated_from() {
    local log=$HOME/.corvane/logs/engine.log
    if [ "$1" -gt 10485760 ]; then
        [ "$(wc -c <"$log.1")" -ge "$1" ]
        grep -qa 'a line of the old log' "$log.1"
        refute grep -qa 'a line of the old log' "$log"
        [ "$(wc -c <"$log")" -lt 1048576 ]
    else
        [ ! -e "$log.1" ]
        [ "$(wc -c <"$log")" -gt "$1" ]
    fi
    grep -qa 'listening on' "$log"
}
