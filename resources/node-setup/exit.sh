# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# The way out. A part that leaves something to undo when the run ends (the lock, the work folder,
# a download, an update half done) registers a function for it with on_exit_do and withdraws it
# with on_exit_skip once there is nothing left to undo. On exit, after a failure and after a
# cancel, the functions run last registered first.

# Registered functions, each "NAME" or, for one a second signal must not cut short, "NAME whole".
EXIT_STEPS=()

# on_exit_do [--whole] FUNCTION: FUNCTION runs when the script ends. With --whole, a cancel
# ignores the signals that follow, so that FUNCTION runs to its end (an update's rollback).
# Registering a function again moves it to the end.
on_exit_do() {
    local entry=$1
    [ "$1" = --whole ] && entry="$2 whole"
    on_exit_skip "${entry%% *}"
    EXIT_STEPS+=("$entry")
}

# FUNCTION no longer runs at exit.
on_exit_skip() {
    local kept=() entry
    for entry in "${EXIT_STEPS[@]}"; do
        [ "${entry%% *}" = "$1" ] || kept+=("$entry")
    done
    EXIT_STEPS=("${kept[@]}")
}

exit_step_whole() {
    local entry
    for entry in "${EXIT_STEPS[@]}"; do
        case $entry in *" whole") return 0 ;; esac
    done
    return 1
}

# The EXIT trap: each registered function once, last registered first.
on_exit() {
    local last
    while [ "${#EXIT_STEPS[@]}" -gt 0 ]; do
        last=${EXIT_STEPS[${#EXIT_STEPS[@]} - 1]}
        on_exit_skip "${last%% *}"
        "${last%% *}"
    done
}

# SIGTERM (the app's cancel), SIGINT or SIGHUP: the run ends with a record that says so, and
# the EXIT trap undoes what is registered.
on_cancel() {
    if exit_step_whole; then trap '' TERM INT HUP; else trap - TERM INT HUP; fi
    say "${CURRENT_STEP:-$SUBCOMMAND}" error "$CANCEL_MSG"
    exit 143
}

set_exit_traps() {
    trap on_exit EXIT
    trap on_cancel TERM INT HUP
}
