#!/bin/bash
# Corvane engine setup: checks this computer and installs, starts, stops, updates and removes the
# engine. The Corvane app runs it; it prints one JSON record a line on standard output and keeps a
# readable log in ~/.corvane/logs/node-setup.log.
#
#   node-setup.sh check | status | start | stop | restart | repair | uninstall [--all]
#   node-setup.sh install text|full ARCHIVE
#   node-setup.sh update ARCHIVE
#
# Exit status: 0 done, 1 failed (the last record says why), 2 not a known subcommand,
# 3 (update only) the engine is busy (at work on a job, or too slow to answer): run it again later.
# 4 (only with CORVANE_NO_DOWNLOADS set) models would have to be downloaded; nothing was changed.
#
# Runs under the bash that macOS ships (3.2): no associative arrays, no mapfile, no ${x,,}.
#
# Environment: CORVANE_ENGINE_PORT (default 8765) moves the engine to another port;
# CORVANE_SERVICE_MANAGER=process keeps the engine a plain background process;
# CORVANE_DOWNLOAD_RATE (curl's --limit-rate, e.g. 200k) slows model downloads;
# CORVANE_DOWNLOAD_STALL_S (default 60) is how long a model download may deliver nothing before
# it is broken off and tried again; CORVANE_NO_DOWNLOADS=1 (the app sets it on a metered
# connection) lets an install or update go on only when it downloads no model.

export LC_ALL=C
umask 077
# The app may quit while an install runs: the install goes on, and the next app finds it
# through the setup lock.
trap '' PIPE

DEFAULT_PORT=8765
# The app's identifier names its own files (web view data, its login agent on macOS); the
# engine's service takes a label of its own beside it.
APP_IDENTIFIER=app.corvane.engine
SERVICE_LABEL=$APP_IDENTIFIER.service
ENGINE_PROGRAM=corvane-engine
# The app's own launch-at-login entries, removed by "uninstall --all".
LINUX_AUTOSTART_ENTRY=Corvane.desktop
MAC_LOGIN_AGENT=$APP_IDENTIFIER.plist

SUBCOMMAND=
CURRENT_STEP=
CANCEL_MSG="Cancelled. Run it again to finish."
PLACED_MODELS=()
ENGINE_WAS_RUNNING=false
DOWNLOAD_PID=
WORK_DIR=
# A model download that stalls or loses its connection is resumed this many times in all.
DOWNLOAD_TRIES=4
DOWNLOAD_RETRY_PAUSE_S=2
EXIT_WOULD_DOWNLOAD=4
MEMINFO=/proc/meminfo

# The script's parts are in the folder node-setup beside it, found from where this file really
# is (BASH_SOURCE: also when the tests source it). None of them is loaded yet when one is
# missing, so that error record is written by hand.
SETUP_PARTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)/node-setup
# The library parts first, then the subcommands' parts in commands/.
for SETUP_PART in names json_output json_reading places log helpers exit lock archive engine_folders \
    health service models computer commands/check commands/status commands/start_stop \
    commands/install commands/update commands/repair commands/uninstall; do
    # shellcheck source=/dev/null # tests/script/run checks the parts with this file as one program
    if [ ! -f "$SETUP_PARTS/$SETUP_PART.sh" ] || ! . "$SETUP_PARTS/$SETUP_PART.sh"; then
        printf '{"step":"setup","status":"error","msg":"%s"}\n' \
            "The setup script is incomplete: node-setup/$SETUP_PART.sh is missing or damaged. Reinstall the Corvane app, then try again."
        if [ "${BASH_SOURCE[0]}" = "$0" ]; then exit 1; fi
        return 1
    fi
done

# ---------------------------------------------------------------------------------------------

# True when the words of step $1 (names.sh: words separated by single blanks) are the arguments
# that follow it. An empty argument or one with a blank in it is no word of a step.
step_is() {
    local step=$1 arg
    shift
    for arg in "$@"; do
        case $arg in '' | *' '*) return 1 ;; esac
    done
    [ "$step" = "$*" ]
}

in_list() { case ",$2," in *",$1,"*) return 0 ;; esac; return 1; }

# True when the arguments are one of the steps in names.sh, APP_STEPS or UNIT_STEPS, followed
# by the engine archive after a step of ARCHIVE_STEPS.
known_step() {
    local steps="$APP_STEPS,$UNIT_STEPS," step
    if in_list "${1-}" "$ARCHIVE_STEPS"; then
        [ $# -ge 2 ] || return 1
        set -- "${@:1:$#-1}"
    fi
    while [ -n "$steps" ]; do
        step=${steps%%,*}
        steps=${steps#*,}
        step_is "$step" "$@" && return 0
    done
    return 1
}

usage_error() {
    CURRENT_STEP=setup
    fail "$1" 2
}

main() {
    SUBCOMMAND=${1-}
    START_EPOCH=$(date +%s)
    set_places
    set_port
    set_exit_traps
    known_step "$@" ||
        usage_error "Unknown setup step: $*. Use check, status, start, stop, restart, uninstall [--all], install text|full ARCHIVE or update ARCHIVE."
    require_home
    log_run_start "---- $* (pid $$)"
    case $1 in
        check) cmd_check ;;
        status) cmd_status ;;
        start) cmd_start ;;
        stop) cmd_stop ;;
        restart) cmd_restart ;;
        repair) cmd_repair ;;
        uninstall) if [ "${2-}" = --all ]; then cmd_uninstall all; else cmd_uninstall keep; fi ;;
        install) cmd_install "$2" "$3" ;;
        update) cmd_update "$2" ;;
    esac
    exit 0
}

# The tests source this file for its functions; run as a program, it does its work.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
