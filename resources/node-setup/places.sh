# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# Places

# An XDG base folder: the variable when it holds an absolute path, else the default.
xdg_dir() {
    case $1 in
        /*) printf '%s' "$1" ;;
        *) printf '%s' "$2" ;;
    esac
}

set_places() {
    case ${HOME-} in
        /*) ;;
        *)
            HOME_OK=0
            return
            ;;
    esac
    HOME_OK=1
    CORV=${HOME%/}/.corvane
    LOGS=$CORV/logs
    # The engine in use: a symlink to its folder under engines/ (a folder of its own before
    # engines/ came). engine.previous names the one an unfinished switch replaces.
    ENGINE_DIR=$CORV/engine
    ENGINES=$CORV/engines
    ENGINE_PREVIOUS=$CORV/engine.previous
    MODELS=$CORV/models
    # An update fetches its new models here and puts them in place when the new engine starts;
    # the models they replace wait in models.old until then.
    MODELS_STAGE=$CORV/models.next
    MODELS_OLD=$CORV/models.old
    PYTHON_ENV=$CORV/python
    SETTINGS=$CORV/settings
    LOCK=$CORV/setup.lock
    PID_FILE=$CORV/engine.pid
    TMP_ROOT=$CORV/tmp
    CONFIG_HOME=$(xdg_dir "${XDG_CONFIG_HOME-}" "$HOME/.config")
    DATA_HOME=$(xdg_dir "${XDG_DATA_HOME-}" "$HOME/.local/share")
    CACHE_HOME=$(xdg_dir "${XDG_CACHE_HOME-}" "$HOME/.cache")
    SYSTEMD_UNIT_FILE=$CONFIG_HOME/systemd/user/$SYSTEMD_UNIT
    SYSTEMD_WANTS_LINK=$CONFIG_HOME/systemd/user/default.target.wants/$SYSTEMD_UNIT
    LAUNCH_AGENTS=$HOME/Library/LaunchAgents
    LAUNCHD_PLIST=$LAUNCH_AGENTS/$SERVICE_LABEL.plist
}

set_port() {
    ENGINE_PORT=${CORVANE_ENGINE_PORT:-$DEFAULT_PORT}
    if ! [[ $ENGINE_PORT =~ ^[0-9]{1,5}$ ]] || [ "$ENGINE_PORT" -lt 1 ] || [ "$ENGINE_PORT" -gt 65535 ]; then
        ENGINE_PORT_BAD=$ENGINE_PORT
        ENGINE_PORT=$DEFAULT_PORT
    fi
    ENGINE_URL=http://127.0.0.1:$ENGINE_PORT
}

require_home() {
    if [ "$HOME_OK" != 1 ]; then
        fail "HOME does not name a folder, so setup cannot find ~/.corvane. Start Corvane from your desktop session and try again."
    fi
    if [ -n "${ENGINE_PORT_BAD-}" ]; then
        fail "CORVANE_ENGINE_PORT is not a port number. Remove it from the environment and try again." 2
    fi
}
