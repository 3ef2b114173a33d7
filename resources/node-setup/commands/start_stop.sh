# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# start, stop, restart

cmd_start() {
    CURRENT_STEP=start
    refuse_while_setup_runs
    repair_when_idle
    if developer_install; then
        say start "done" "An engine from a developer setup already runs"
        return 0
    fi
    engine_installed || fail "The engine is not installed. Set it up first."
    if engine_running; then
        say start "done" "The engine is already running"
        return 0
    fi
    say start running "Starting the engine" -- pct 0
    start_engine_or_fail
    say start "done" "The engine is running" -- pct 100
}

cmd_stop() {
    CURRENT_STEP=stop
    refuse_while_setup_runs
    if developer_install; then
        say stop "done" "This engine comes from a developer setup: stop it where it was started"
        return 0
    fi
    say stop running "Stopping the engine" -- pct 0
    stop_service
    if engine_running && [ -f "$ENGINE_DIR/manifest" ]; then
        fail "The engine still answers on port $ENGINE_PORT. Quit it from the Activity Monitor or task manager, then try again."
    fi
    say stop "done" "The engine is stopped" -- pct 100
}

cmd_restart() {
    CURRENT_STEP=restart
    refuse_while_setup_runs
    repair_when_idle
    engine_installed || fail "The engine is not installed. Set it up first."
    say restart running "Restarting the engine" -- pct 0
    stop_service
    start_engine_or_fail
    say restart "done" "The engine is running" -- pct 100
}
