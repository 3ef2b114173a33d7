# shellcheck shell=bash
# Stages of a long run, each timed, and a table of their times at the end (also when a stage
# failed), so the next slow stage is plain to see.
#   stage NAME COMMAND...             runs COMMAND; a failure ends the run
#   stage_behind NAME COMMAND...      starts COMMAND beside the stages that follow, its output kept
#   stage_join NAME                   waits for that COMMAND, prints its output; a failure ends the run
# The table is printed when the script exits.

STAGE_NAMES=()
STAGE_SECONDS=()
STAGE_RESULTS=()
STAGE_STARTED=$(date +%s)
STAGE_LOGS=$(mktemp -d)
declare -A STAGE_PIDS=() STAGE_BEGAN=()

stage_record() {
    STAGE_NAMES+=("$1")
    STAGE_SECONDS+=("$2")
    STAGE_RESULTS+=("$3")
}

stage() {
    local name=$1 began status=0
    shift
    printf '\n=== %s ===\n' "$name"
    began=$(date +%s)
    "$@" || status=$?
    if [ "$status" -eq 0 ]; then
        stage_record "$name" $(($(date +%s) - began)) passed
    else
        stage_record "$name" $(($(date +%s) - began)) "FAILED ($status)"
        exit "$status"
    fi
}

stage_behind() {
    local name=$1 key
    shift
    key=${#STAGE_PIDS[@]}
    printf '\n=== %s (beside the stages that follow) ===\n' "$name"
    STAGE_BEGAN[$name]=$(date +%s)
    "$@" >"$STAGE_LOGS/$key.log" 2>&1 </dev/null &
    STAGE_PIDS[$name]="$! $key"
}

stage_join() {
    local name=$1 pid key status=0
    read -r pid key <<<"${STAGE_PIDS[$name]}"
    printf '\n=== %s (joined) ===\n' "$name"
    wait "$pid" || status=$?
    cat "$STAGE_LOGS/$key.log"
    unset "STAGE_PIDS[$name]"
    if [ "$status" -eq 0 ]; then
        stage_record "$name (beside)" $(($(date +%s) - STAGE_BEGAN[$name])) passed
    else
        stage_record "$name (beside)" $(($(date +%s) - STAGE_BEGAN[$name])) "FAILED ($status)"
        exit "$status"
    fi
}

# A process and everything it started, children first.
stage_kill_tree() {
    local child
    for child in $(pgrep -P "$1"); do stage_kill_tree "$child"; done
    kill "$1" 2>/dev/null
}

stage_table() {
    local i name pid key
    for name in "${!STAGE_PIDS[@]}"; do
        read -r pid key <<<"${STAGE_PIDS[$name]}"
        stage_kill_tree "$pid" && stage_record "$name (beside)" $(($(date +%s) - STAGE_BEGAN[$name])) "stopped"
    done
    printf '\n=== stage times ===\n'
    for i in "${!STAGE_NAMES[@]}"; do
        printf '%6d s  %-11s %s\n' "${STAGE_SECONDS[$i]}" "${STAGE_RESULTS[$i]}" "${STAGE_NAMES[$i]}"
    done
    printf '%6d s  in all (%d min)\n' $(($(date +%s) - STAGE_STARTED)) $((($(date +%s) - STAGE_STARTED) / 60))
    rm -rf "$STAGE_LOGS"
}
trap stage_table EXIT
