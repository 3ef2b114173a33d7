# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# Log

# Sets STAMP to the UTC time as 2024-05-01T12:00:00Z without starting a program: the clock is
# read once at start and advanced with SECONDS.
utc_stamp() {
    local t=$((START_EPOCH + SECONDS)) z era doe yoe y doy mp d m
    z=$((t / 86400 + 719468))
    era=$((z / 146097))
    doe=$((z - era * 146097))
    yoe=$(((doe - doe / 1460 + doe / 36524 - doe / 146096) / 365))
    doy=$((doe - (365 * yoe + yoe / 4 - yoe / 100)))
    mp=$(((5 * doy + 2) / 153))
    d=$((doy - (153 * mp + 2) / 5 + 1))
    m=$((mp < 10 ? mp + 3 : mp - 9))
    y=$((yoe + era * 400 + (m <= 2 ? 1 : 0)))
    t=$((t % 86400))
    printf -v STAMP '%04d-%02d-%02dT%02d:%02d:%02dZ' "$y" "$m" "$d" $((t / 3600)) $((t / 60 % 60)) $((t % 60))
}

# The line that opens a run in the log, written just before the run's first line.
LOG_HEADER=

# Appends line $1 to the log, after the run's opening line if that is still to come.
log() {
    # status runs every few seconds while the app shows the engine; it would drown the log.
    [ "${HOME_OK-0}" = 1 ] && [ "$SUBCOMMAND" != status ] || return 0
    # Removal on a clean machine must not leave a log folder behind.
    if [ ! -d "$LOGS" ]; then
        [ "$SUBCOMMAND" != uninstall ] && mkdir -p "$LOGS" 2>/dev/null || return 0
    fi
    utc_stamp
    {
        if [ -n "$LOG_HEADER" ]; then printf '%s [%s] %s\n' "$STAMP" "$SUBCOMMAND" "$LOG_HEADER"; fi
        if [ -n "$1" ]; then printf '%s [%s] %s\n' "$STAMP" "$SUBCOMMAND" "$1"; fi
    } >>"$LOGS/node-setup.log" 2>/dev/null
    LOG_HEADER=
}

# Opens the run in the log. A repair runs at every start of the engine, mostly with nothing to
# do: its opening line waits until it has something to say.
log_run_start() {
    LOG_HEADER=$1
    [ "$SUBCOMMAND" = repair ] || log ""
}
