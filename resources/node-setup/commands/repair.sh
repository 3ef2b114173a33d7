# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# repair: each start of the engine's unit runs it first

# Prints a record only when it changed something; a setup that runs is left to its own work.
cmd_repair() {
    CURRENT_STEP=repair
    [ -d "$CORV" ] && repair_needed || return 0
    acquire_lock try || return 0
    repair_engine || fail "The engine folders could not be repaired after an interrupted update. Set up the engine again from Corvane."
    if [ -n "$REPAIRED" ]; then say repair "done" "$REPAIRED"; fi
}
