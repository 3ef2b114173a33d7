# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# install

install_tools() {
    local missing
    CURRENT_STEP=tools
    say tools running "Checking the tools setup needs" -- pct 0
    missing=$(missing_tools)
    [ -z "$missing" ] || fail "Setup needs these tools: $missing. Install them, then run the setup again."
    say tools "done" "curl, tar and gzip are present" -- pct 100
}

install_engine() {
    local archive=$1
    CURRENT_STEP=engine
    say engine running "Checking the engine archive" -- pct 0
    check_archive "$archive"
    make_work_dir
    say engine running "Unpacking the engine" -- pct 40
    unpack_archive "$archive" "$WORK_DIR/unpacked"
    SOURCES=$WORK_DIR/unpacked/sources
    check_engine_libraries "$WORK_DIR/unpacked/engine/bin/$ENGINE_PROGRAM"
    if ! { stage_engine "$WORK_DIR/unpacked/engine" && switch_engine "$NEW_ENGINE"; }; then
        undo_switch
        remove_unused_engines
        fail_for_space "Could not move the engine into $CORV. Check its permissions, then try again."
    fi
    finish_switch
    say engine "done" "Engine $UNPACKED_VERSION installed" -- pct 100
}

install_python() {
    local requirements=$ENGINE_DIR/python/requirements.txt wheels=$ENGINE_DIR/python/wheels
    CURRENT_STEP=python
    if [ "$(manifest_value "$ENGINE_DIR/manifest" python)" != yes ]; then
        say python "done" "This engine needs no Python environment" -- pct 100
        return 0
    fi
    command -v python3 >/dev/null 2>&1 ||
        fail "This engine needs Python 3.10 or later. Install it (python.org or your package manager), then run the setup again."
    python3 -c 'import sys; sys.exit(0 if sys.version_info >= (3, 10) else 1)' 2>/dev/null ||
        fail "This engine needs Python 3.10 or later, but $(python3 --version 2>&1) is installed. Install a newer Python, then run the setup again."
    say python running "Creating the Python environment" -- pct 10
    if ! "$PYTHON_ENV/bin/python" -c '' 2>/dev/null; then
        rm -rf "$PYTHON_ENV"
        python3 -m venv "$PYTHON_ENV" >>"$LOGS/node-setup.log" 2>&1 ||
            fail "Could not create the Python environment. See the setup log, then run the setup again."
    fi
    if [ -f "$requirements" ]; then
        say python running "Installing the AI libraries" -- pct 40
        local source=()
        [ -d "$wheels" ] && source=(--no-index --find-links "$wheels")
        "$PYTHON_ENV/bin/python" -m pip install --disable-pip-version-check --quiet "${source[@]}" -r "$requirements" \
            >>"$LOGS/node-setup.log" 2>&1 ||
            fail "Could not install the AI libraries. Check the internet connection and the setup log, then run the setup again."
    fi
    say python "done" "Python environment ready" -- pct 100
}

new_token() { od -An -tx1 -N32 /dev/urandom | tr -d ' \n'; }

install_secrets() {
    local token
    CURRENT_STEP=secrets
    say secrets running "Preparing the engine key" -- pct 0
    token=$(tr -d ' \t\r\n' 2>/dev/null <"$CORV/token")
    if [ -n "$token" ]; then
        chmod 600 "$CORV/token" || fail "Could not protect $CORV/token. Check its permissions, then run the setup again."
        say secrets "done" "Kept the existing engine key" -- pct 100
        return 0
    fi
    token=$(new_token)
    [ ${#token} = 64 ] || fail "Could not make a random engine key. Run the setup again."
    if ! { (umask 077 && printf '%s\n' "$token" >"$CORV/token.new") &&
        chmod 600 "$CORV/token.new" && mv -f "$CORV/token.new" "$CORV/token"; }; then
        fail "Could not write the engine key to $CORV. Free up disk space, then run the setup again."
    fi
    say secrets "done" "Made a new engine key, readable by you alone" -- pct 100
}

install_service() {
    local kind
    CURRENT_STEP=service
    kind=$(detect_service_kind)
    say service running "Starting the engine as a background service" -- pct 0
    # An engine already running is the previous one: restart it on the new files.
    stop_service
    write_settings "$PROFILE" "$kind" || fail "Could not write $SETTINGS. Free up disk space, then run the setup again."
    start_engine_or_fail
    case $kind in
        launchd) say service "done" "The engine runs as a login service (launchd)" -- pct 100 ;;
        systemd) say service "done" "The engine runs as a user service (systemd)" -- pct 100 ;;
        *) say service "done" "The engine runs in the background" -- pct 100 ;;
    esac
}

cmd_install() {
    PROFILE=$1
    CANCEL_MSG="Setup was cancelled. Start it again to continue."
    mkdir -p "$CORV" "$LOGS" || fail "Could not create $CORV. Check that your home folder is writable, then try again."
    chmod 700 "$CORV" 2>/dev/null
    acquire_lock
    log "installing profile $PROFILE from $2"
    repair_engine || log "could not repair the engine folders"
    if developer_install; then
        CURRENT_STEP=tools
        fail "An engine that this app did not install already answers on 127.0.0.1:$ENGINE_PORT. Stop it, then run the setup again."
    fi
    install_tools
    install_engine "$2"
    install_python
    install_secrets
    install_models "$PROFILE" "$ENGINE_DIR/manifest"
    install_service
    CURRENT_STEP=finished
    say finished "done" "The engine is installed and running" -- pct 100
}
