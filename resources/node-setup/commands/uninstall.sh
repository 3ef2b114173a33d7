# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# uninstall

# What the app itself leaves: its launch-at-login entry, its web view's data and caches, and
# the folders that hold its tray icon.
remove_app_traces() {
    rm -f "$CONFIG_HOME/autostart/$LINUX_AUTOSTART_ENTRY"
    if is_mac; then
        if [ -f "$LAUNCH_AGENTS/$MAC_LOGIN_AGENT" ]; then
            launchctl bootout "gui/$(id -u)/$APP_IDENTIFIER" 2>/dev/null
        fi
        rm -f "${LAUNCH_AGENTS:?}/$MAC_LOGIN_AGENT"
        rm -rf "$HOME/Library/Caches/$APP_IDENTIFIER" "$HOME/Library/WebKit/$APP_IDENTIFIER" \
            "$HOME/Library/HTTPStorages/$APP_IDENTIFIER" "$HOME/Library/Preferences/$APP_IDENTIFIER.plist" \
            "$HOME/Library/Saved Application State/$APP_IDENTIFIER.savedState" \
            "$HOME/Library/Application Support/$APP_IDENTIFIER"
    else
        rm -rf "${DATA_HOME:?}/$APP_IDENTIFIER" "${CACHE_HOME:?}/$APP_IDENTIFIER" "$CACHE_HOME"/corvane-tray-*
        # The menu's settings: when jobs run, the processor limit, cooling.
        rm -rf "${CONFIG_HOME:?}/corvane"
        # The launcher and icons that a release's install.sh put in place.
        local size
        rm -f "$DATA_HOME/applications/$APP_IDENTIFIER.desktop" \
            "$DATA_HOME/icons/hicolor/scalable/apps/$APP_IDENTIFIER.svg"
        for size in 48 128 256; do rm -f "$DATA_HOME/icons/hicolor/${size}x$size/apps/$APP_IDENTIFIER.png"; done
        case ${XDG_RUNTIME_DIR-} in /?*) rm -rf "$XDG_RUNTIME_DIR"/corvane-tray-* ;; esac
    fi
}

cmd_uninstall() {
    local all=$1
    CURRENT_STEP=uninstall
    if [ ! -d "$CORV" ]; then
        if [ "$all" = all ]; then remove_service; remove_app_traces; fi
        say uninstall "done" "Nothing of the engine is installed" -- pct 100
        return 0
    fi
    acquire_lock
    say uninstall running "Stopping the engine" -- pct 10
    remove_service
    say uninstall running "Removing the engine" -- pct 50
    rm -rf "$ENGINE_DIR" "$ENGINE_DIR.old" "$ENGINE_DIR.new" "$ENGINE_PREVIOUS" "$ENGINES" "$CORV"/.link.* "$PYTHON_ENV" "$TMP_ROOT" \
        "$CORV/token" "$CORV/token.new" "$SETTINGS" "$SETTINGS.tmp" "$PID_FILE" "$CORV/worker.pause"
    if [ "$all" = all ]; then
        say uninstall running "Removing models, settings, logs and the login entry" -- pct 80
        remove_app_traces
        on_exit_skip remove_lock # it goes with the rest
        rm -rf "$CORV"
        [ -e "$CORV" ] && fail "Could not remove $CORV completely. Check its permissions, then try again."
        HOME_OK=0 # the log is gone with the rest
        say uninstall "done" "Everything of Corvane is removed from this computer" -- pct 100
    else
        say uninstall "done" "The engine is removed. The downloaded models are kept in $MODELS." -- pct 100
    fi
}
