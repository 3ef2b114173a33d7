#!/usr/bin/env bats
# check, status, start, stop, restart and the argument lists: records, exit statuses, and that
# every subcommand can be run again.

load helpers

setup() { setup_env; }
teardown() { teardown_env; }

STATUS_FIELDS='["current_progress","current_tool","developer_install","image_model","installed","msg","planner","profile","ram_gb","ram_percent","running","setup_running","status","step","version"]'

@test "check: one row per requirement, then a summary with the numbers the page needs" {
    run_setup check
    assert_status 0
    local step
    for step in os cpu engine memory disk tools service sandbox port; do
        record "$step" | jq -e '(.label | type == "string") and (.msg | type == "string" and length > 0)'
    done
    [ "$(field port msg)" = "Port $CORVANE_ENGINE_PORT is free" ]
    [ "$(field engine msg)" = "Version $(tar -xzOf "$ENGINE_ARCHIVE" engine/manifest | sed -n 's/^version //p') for linux-$(uname -m)" ]
    [ "$(tail -n 1 "$OUT" | jq -r .step)" = summary ]
    record summary | jq -e '(.blocking | type == "boolean") and .developer_install == null
        and (.ram_gb | type == "number") and (.free_gb | type == "number")
        and (.recommended == "text" or .recommended == "full")'
    # blocking is true exactly when a row is an error.
    [ "$(field summary blocking)" = "$(jq -s 'any(.status == "error")' "$OUT")" ]
}

@test "check's rows with values send their English pattern and the values, which fill it to the message" {
    run_setup check
    assert_status 0
    local template=$BATS_TEST_DIRNAME/../../po/corvane.pot step record pattern
    for step in os memory disk port engine; do
        record=$(record "$step")
        jq -e '(.msg_id | type == "string") and (.args | type == "array" and all(type == "string"))' <<<"$record"
        # The values in the pattern, in order, are the English message.
        [ "$(jq -r '. as $r | ($r.msg_id | split("%s")) as $p
            | reduce range(1; $p | length) as $i ($p[0]; . + $r.args[$i - 1] + $p[$i])' <<<"$record")" = "$(jq -r .msg <<<"$record")" ]
        # The pattern is in the template, so every catalog has it translated.
        pattern=$(jq -r .msg_id <<<"$record")
        grep -qxF "msgid $(jq -c .msg_id <<<"$record")" "$template" || { echo "$step: \"$pattern\" is not in the template" >&2; return 1; }
    done
    [ "$(field port msg_id)" = "Port %s is free" ]
    [ "$(record port | jq -c .args)" = "[\"$CORVANE_ENGINE_PORT\"]" ]
    [ "$(field engine msg_id)" = "Version %s for %s" ]
    # A row without values has none to send.
    [ "$(field tools msg_id)" = null ]
}

@test "check: the window's web page sandbox, a warning where bubblewrap cannot run" {
    run_setup check
    assert_status 0
    if timeout 5 bwrap --unshare-all --die-with-parent --ro-bind / / true 2>/dev/null; then
        [ "$(field sandbox status)" = "done" ]
    fi
    # A bubblewrap that fails as it does without user namespaces.
    mkdir "$TEST_ROOT/bin"
    printf '#!/bin/sh\nexit 1\n' >"$TEST_ROOT/bin/bwrap"
    printf '#!/bin/sh\nexit 0\n' >"$TEST_ROOT/bin/xdg-dbus-proxy"
    chmod +x "$TEST_ROOT/bin/bwrap" "$TEST_ROOT/bin/xdg-dbus-proxy"
    PATH=$TEST_ROOT/bin:$PATH run_setup check
    [ "$(field sandbox status)" = warn ]
    [[ "$(field sandbox msg)" == "This system does not let bubblewrap make user namespaces,"* ]]
    [ "$(field summary blocking)" = false ]
}

@test "check blocks when the port belongs to another program" {
    # A server that answers but is no engine.
    bash -c 'exec 3>&-; cd "$1" && tar -xzf "$2" engine/bin/corvane-engine &&
        exec engine/bin/corvane-engine --answer "{\"path\":\"/api/health\",\"status\":404,\"body\":\"no\"}"' \
        _ "$TEST_ROOT" "$ENGINE_ARCHIVE" </dev/null >/dev/null 2>&1 &
    echo $! >>"$STARTED_PIDS"
    until curl -s "$ENGINE_URL/" >/dev/null; do sleep 0.1; done
    run_setup check
    assert_status 0
    [ "$(field port status)" = error ]
    [ "$(field summary blocking)" = true ]
}

@test "an engine of another user on the port is not this user's: check blocks, status says stopped" {
    [ "$(id -u)" = 0 ] || skip "a program of another user needs root to start"
    # The stand-in engine, run by nobody from a home of its own.
    local other
    other=$(mktemp -d)
    tar -xzf "$ENGINE_ARCHIVE" -C "$other" engine/bin/corvane-engine
    chown -R nobody "$other"
    runuser -u nobody -- env HOME="$other" "$other/engine/bin/corvane-engine" </dev/null >/dev/null 2>&1 &
    echo $! >>"$STARTED_PIDS"
    until curl -s "$ENGINE_URL/api/health" >/dev/null; do sleep 0.1; done
    run_setup check
    assert_status 0
    [ "$(field port status)" = error ]
    [[ "$(field port msg)" == "Another user's program is using port $CORVANE_ENGINE_PORT."* ]]
    [ "$(field summary developer_install)" = null ]
    run_setup status
    assert_status 0
    record status | jq -e '.running == false and .installed == false and .developer_install == null'
    pkill -u nobody -f "$other/engine/bin/corvane-engine" || true
    rm -rf "$other"
}

@test "status before anything is installed, with every field" {
    run_setup status
    assert_status 0
    [ "$(record status | jq -c 'keys')" = "$STATUS_FIELDS" ]
    record status | jq -e '.installed == false and .running == false and .setup_running == false
        and .profile == null and .version == null and .current_tool == null and .current_progress == null
        and (.ram_gb | type == "number") and (.ram_percent | type == "number")'
    # status reads and writes nothing of its own.
    [ ! -e "$HOME/.corvane" ]
}

@test "status of a running engine at work: profile, version, models and the current job" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    engine_post /api/dev/job '{"tool":"write_titles","seconds":60}'
    run_setup status
    assert_status 0
    [ "$(record status | jq -c 'keys')" = "$STATUS_FIELDS" ]
    record status | jq -e --arg v "$(sed -n 's/^version //p' "$HOME/.corvane/engine/manifest")" \
        '.installed and .running and (.setup_running | not) and .profile == "text" and .version == $v
         and .planner == "corvane-planner-tiny.gguf" and .image_model == null and .developer_install == null
         and .current_tool == "write_titles" and .current_progress >= 0 and .current_progress < 1'
}

@test "an engine that this script did not install shows as a developer setup" {
    bash -c 'exec 3>&-; cd "$1" && tar -xzf "$2" engine/bin/corvane-engine && exec engine/bin/corvane-engine' \
        _ "$TEST_ROOT" "$ENGINE_ARCHIVE" </dev/null >/dev/null 2>&1 &
    echo $! >>"$STARTED_PIDS"
    until engine_answers; do sleep 0.1; done
    run_setup check
    [ "$(field summary developer_install)" = "a developer setup answering on 127.0.0.1:$CORVANE_ENGINE_PORT" ]
    run_setup status
    record status | jq -e '.installed and .running and (.developer_install | type == "string") and (.version | type == "string")'
    run_setup stop
    assert_status 0
    engine_answers
}

@test "stop, start and restart, each twice, and the engine follows" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local pid
    pid=$(cat "$HOME/.corvane/engine.pid")
    run_setup stop
    assert_status 0
    [ "$(field stop status)" = "done" ]
    refute engine_answers
    refute pid_alive "$pid"
    run_setup stop
    assert_status 0
    run_setup status
    record status | jq -e '.installed and (.running | not)'
    run_setup start
    assert_status 0
    engine_answers
    run_setup start
    assert_status 0
    [ "$(field start msg)" = "The engine is already running" ]
    pid=$(cat "$HOME/.corvane/engine.pid")
    run_setup restart
    assert_status 0
    engine_answers
    [ "$(cat "$HOME/.corvane/engine.pid")" != "$pid" ]
    run_setup restart
    assert_status 0
    engine_answers
}

@test "the background engine runs at the lowest priority; a start moves an engine log over 10 MiB aside" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    assert_lowest_priority "$(cat "$HOME/.corvane/engine.pid")"
    local size
    for size in 10000000 11534336; do
        rm -f "$HOME/.corvane/logs/engine.log.1"
        grow_engine_log "$size"
        run_setup restart
        assert_status 0
        assert_log_rotated_from "$size"
    done
    assert_lowest_priority "$(cat "$HOME/.corvane/engine.pid")"
}

@test "start and restart before an install fail with an error record; stop succeeds" {
    run_setup start
    assert_status 1
    assert_error_record "not installed"
    run_setup restart
    assert_status 1
    assert_error_record "not installed"
    run_setup stop
    assert_status 0
}

@test "an engine that cannot listen is reported by start" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    bash "$SETUP_SCRIPT" stop >/dev/null
    # Something else takes the port meanwhile.
    bash -c 'exec 3>&-; exec "$1" --answer "{\"path\":\"/api/health\",\"status\":500}"' \
        _ "$HOME/.corvane/engine/bin/corvane-engine" </dev/null >/dev/null 2>&1 &
    echo $! >>"$STARTED_PIDS"
    until curl -s "$ENGINE_URL/" >/dev/null; do sleep 0.1; done
    run_setup start
    assert_status 1
    assert_error_record "did not start"
}

@test "the engine keeps no descriptor of the caller open" {
    # The app reads the script's output until every writer has closed it; an engine that kept
    # a copy of a descriptor would hold the app's reader (or this test) for ever.
    bash "$SETUP_SCRIPT" install text "$ENGINE_ARCHIVE" 7>"$TEST_ROOT/marker" >/dev/null
    local pid
    pid=$(cat "$HOME/.corvane/engine.pid")
    pid_alive "$pid"
    refute grep -q marker <(ls -l "/proc/$pid/fd")
    [ "$(readlink "/proc/$pid/fd/0")" = /dev/null ]
    [ "$(readlink "/proc/$pid/fd/1")" = "$HOME/.corvane/logs/engine.log" ]
}

@test "argument lists other than the accepted ones exit 2 with an error record" {
    local args
    while IFS= read -r args; do
        # shellcheck disable=SC2086 # each line is an argument list
        run_setup $args
        assert_status 2
        assert_error_record "Unknown setup step"
    done <<EOF

frob
Status
status extra
install
install text
install Text $ENGINE_ARCHIVE
install text $ENGINE_ARCHIVE extra
update
uninstall --everything
check now
EOF
    # A step's words are arguments of their own: one argument holding them, or an empty one
    # among them, is no step.
    run_setup "uninstall --all"
    assert_status 2
    run_setup uninstall "" --all
    assert_status 2
    run_setup check ""
    assert_status 2
    [ ! -e "$HOME/.corvane/engine" ]
}

@test "a broken CORVANE_ENGINE_PORT or HOME is refused with an error record" {
    CORVANE_ENGINE_PORT=99999 run_setup status
    assert_status 2
    assert_error_record "CORVANE_ENGINE_PORT"
    HOME=relative/path run_setup status
    assert_status 1
    assert_error_record "HOME"
}

@test "the parts are found beside the script, also through a linked folder; a missing one ends the run cleanly" {
    mkdir -p "$TEST_ROOT/app"
    cp -R "$SETUP_SCRIPT" "$(dirname "$SETUP_SCRIPT")/node-setup" "$TEST_ROOT/app/"
    ln -s app "$TEST_ROOT/linked"
    cd "$TEST_ROOT"
    SETUP_SCRIPT=linked/node-setup.sh run_setup status
    assert_status 0
    [ "$(field status msg)" = "The engine is not installed" ]
    rm app/node-setup/places.sh
    SETUP_SCRIPT=linked/node-setup.sh run_setup status
    assert_status 1
    [ "$(wc -l <"$OUT")" = 1 ]
    assert_error_record "node-setup/places.sh is missing"
    [ -z "$(bash linked/node-setup.sh status 2>&1 >/dev/null)" ]
    # Sourced, as the tests do: the same record, and the sourcing shell goes on.
    run bash -c 'source "$1"; echo "sourced: $?"' _ linked/node-setup.sh
    [ "${lines[0]}" = "$(cat "$OUT")" ]
    [ "${lines[1]}" = "sourced: 1" ]
}

@test "check takes a systemctl that ignores its commands, as in a chroot, for no user manager" {
    # In a chroot systemctl says so on standard error and succeeds with nothing to show.
    mkdir -p "$TEST_ROOT/bin"
    printf '#!/bin/sh\necho "Running in chroot, ignoring command '"'"'%%s'"'"'" "$*" >&2\nexit 0\n' >"$TEST_ROOT/bin/systemctl"
    chmod +x "$TEST_ROOT/bin/systemctl"
    unset CORVANE_SERVICE_MANAGER
    PATH=$TEST_ROOT/bin:$PATH run_setup check
    assert_status 0
    [ "$(field service status)" = warn ]
    [[ "$(field service msg)" == "No per-user service manager (systemd --user) runs here"* ]]
}

@test "what the parts register for the way out runs once, last registered first, also after a cancel" {
    # shellcheck disable=SC2016 # the program is for the inner bash
    local program='
        source "$SETUP_SCRIPT"
        lock() { echo lock; }
        work() { echo work; }
        download() { echo download; }
        rollback() { kill -TERM $$; sleep 0.2; echo rollback whole; }
        set_exit_traps
        on_exit_do lock
        on_exit_do download
        on_exit_do work
        on_exit_do download
        on_exit_do "$@"
        on_exit_skip work
        kill -TERM $$
        echo not cancelled'
    run bash -c "$program" bash true
    [ "$status" = 143 ]
    [ "$(jq -r .msg <<<"${lines[0]}")" = "Cancelled. Run it again to finish." ]
    [ "${lines[*]:1}" = "download lock" ]
    # A step registered --whole runs to its end through another signal; the others do not.
    run bash -c "$program" bash --whole rollback
    [ "$status" = 143 ]
    [ "${lines[*]:1}" = "rollback whole download lock" ]
    run bash -c "$program" bash rollback
    [ "$status" = 143 ]
    [ "${#lines[@]}" = 1 ]
}
