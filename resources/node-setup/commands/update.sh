# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# update

# Exit 3: the engine or another setup is busy; the app runs the update again later.
update_later() {
    say update warn "$1"
    exit 3
}

# Exit 3 while the engine works on a job, and while it does not answer its health request in
# time, which an engine busy with a job may do. An engine that does not answer at all has no job
# to lose: whether it should run again after the update is the service manager's to say.
wait_for_idle_engine() {
    if engine_health 3; then
        if read_current_job; then update_later "$1"; fi
    elif [ "$HEALTH_CURL" = 28 ]; then
        update_later "The engine does not answer now; it is updated when it does"
    fi
}

# Brings back the engine and the models that an update replaced, and starts the old engine
# again when it ran before. Runs once: from the update itself, or at the exit of a run that
# failed or was cancelled on the way (registered from the stop of the old engine until the new
# one runs).
roll_back_update() {
    on_exit_skip roll_back_update
    log "going back to the engine that ran before the update"
    halt_service
    restore_replaced_models || log "some models of the old engine are still in $MODELS_OLD"
    undo_switch || log "could not point $ENGINE_DIR back at the engine before the update"
    remove_unused_engines
    refresh_service
    if [ "$ENGINE_WAS_RUNNING" = true ] && ! { start_service && wait_for_engine; }; then
        log "the old engine did not start again either"
        return 1
    fi
    return 0
}

cmd_update() {
    local archive=$1 new_version old_version
    CURRENT_STEP=update
    SPACE_FOR=update
    SPACE_RETRY="the update is tried again when Corvane starts"
    check_archive "$archive"
    new_version=$(archive_manifest "$archive" | sed -n 's/^version //p' | head -n 1)
    [ -n "$new_version" ] || fail "$ARCHIVE_DAMAGED"
    if [ -d "$CORV" ] && repair_needed; then
        setup_running && update_later "Another setup is running; the engine update waits for it"
        repair_when_idle
    fi
    if ! engine_installed; then
        if engine_remains; then
            fail "The engine files are incomplete after an interrupted update, and no whole engine is left to go back to. Set up the engine again from Corvane."
        fi
        say update "done" "The engine is not installed here; nothing to update"
        return 0
    fi
    old_version=$(installed_version)
    if [ "$old_version" = "$new_version" ]; then
        say update "done" "The engine is up to date" version "$new_version"
        return 0
    fi
    setup_running && update_later "Another setup is running; the engine update waits for it"
    wait_for_idle_engine "The engine is working on a job; it is updated between jobs"
    acquire_lock try || update_later "Another setup is running; the engine update waits for it"
    log "updating the engine from $old_version to $new_version"
    make_work_dir
    unpack_archive "$archive" "$WORK_DIR/unpacked"
    SOURCES=$WORK_DIR/unpacked/sources
    # New models first, into staging: the old engine works on with its own.
    install_models "$(setting profile)" "$WORK_DIR/unpacked/engine/manifest" "$MODELS_STAGE"
    CURRENT_STEP=update
    wait_for_idle_engine "The engine started a job; it is updated between jobs"
    # Whether the engine runs is the service manager's answer: a busy engine may be slow to
    # answer, and one that is restarting does not answer for a moment.
    read_service_state
    log "before the update the engine was running: $ENGINE_WAS_RUNNING"
    CANCEL_MSG="The engine update was cancelled, so $old_version stays."
    on_exit_do --whole roll_back_update
    halt_service
    if ! { stage_engine "$WORK_DIR/unpacked/engine" && switch_engine "$NEW_ENGINE"; }; then
        roll_back_update
        fail_for_space "Could not put engine $new_version in place, so $old_version stays. Check the permissions of $CORV; the update is tried again when Corvane starts."
    fi
    if ! place_staged_models; then
        roll_back_update
        fail "The models of engine $new_version could not be put in place, so $old_version stays. Free up disk space; the update is tried again when Corvane starts."
    fi
    refresh_service
    if [ "$ENGINE_WAS_RUNNING" = true ] && ! { start_service && wait_for_engine; }; then
        log "the new engine did not start"
        roll_back_update
        fail "The engine $new_version did not start, so $old_version stays. See the engine log for details."
    fi
    on_exit_skip roll_back_update
    finish_switch
    rm -rf "$MODELS_OLD" "$MODELS_STAGE"
    say update "done" "The engine was updated from $old_version to $new_version" -- changed true ++ version "$new_version"
}
