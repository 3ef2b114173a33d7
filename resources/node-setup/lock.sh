# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# Setup lock: a folder holding the pid of the install, update or removal that runs.

lock_pid() { cat "$LOCK/pid" 2>/dev/null; }

# True when another live setup holds the lock.
setup_running() {
    local pid
    [ -d "$LOCK" ] || return 1
    pid=$(lock_pid)
    if [ -z "$pid" ]; then
        # Just created and not yet signed, or left by a setup killed at that moment.
        [ -z "$(find "$LOCK" -maxdepth 0 -mmin +1 2>/dev/null)" ]
        return
    fi
    [ "$pid" != "$$" ] && process_matches "$pid" node-setup
}

# A lock left by a killed setup: stop the download it left behind and clear it.
clear_stale_lock() {
    local stale=$CORV/setup.lock.stale.$$ pid
    mv "$LOCK" "$stale" 2>/dev/null || return 0
    pid=$(cat "$stale/download.pid" 2>/dev/null)
    if process_matches "$pid" curl; then
        kill "$pid" 2>/dev/null
        log "stopped the download that an interrupted setup left running"
    fi
    rm -rf "$stale"
    log "cleared the lock of an interrupted setup"
}

# Takes the setup lock, or fails the run when another setup holds it. With "try", returns 1
# instead, for a caller that has its own answer to a busy lock.
acquire_lock() {
    local tries=0
    mkdir -p "$CORV" || fail "Could not create $CORV. Check that your home folder is writable, then try again."
    while ! mkdir "$LOCK" 2>/dev/null; do
        if setup_running || [ "$tries" -ge 3 ]; then
            [ "${1-}" = try ] && return 1
            fail "Another Corvane setup is still running. Wait for it to finish, then try again."
        fi
        clear_stale_lock
        tries=$((tries + 1))
    done
    on_exit_do remove_lock
    echo $$ >"$LOCK/pid"
}

remove_lock() { rm -rf "$LOCK"; }

# Gives the lock back before the run ends.
release_lock() {
    on_exit_skip remove_lock
    remove_lock
}

refuse_while_setup_runs() {
    if setup_running; then
        fail "Another Corvane setup is still running. Wait for it to finish, then try again."
    fi
}
