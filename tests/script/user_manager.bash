# shellcheck shell=bash
# A real systemd user manager for one test: it runs in a private mount and network namespace
# (see with-user-manager) with the test's HOME, so the engine has 127.0.0.1:8765 to itself.
# Everything that must see the manager or the engine's port runs through in_manager.

MANAGER_READY_TENTHS=100
MANAGER_STOP_TENTHS=50
UNIT=corvane-engine.service

# Call after setup_env. Skips the test, saying why, when this machine does not permit the
# namespaces; fails it when the manager does not come up.
start_user_manager() {
    if ! command -v nsenter >/dev/null || ! unshare -m -n true 2>/dev/null; then
        skip "a systemd user manager needs 'unshare -m -n' (root or CAP_SYS_ADMIN), which this machine does not permit"
    fi
    export XDG_RUNTIME_DIR=$TEST_ROOT/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    unset CORVANE_SERVICE_MANAGER DBUS_SESSION_BUS_ADDRESS
    export CORVANE_ENGINE_PORT=8765
    ENGINE_URL=http://127.0.0.1:$CORVANE_ENGINE_PORT
    # shellcheck disable=SC2034 # for the tests
    UNIT_FILE=$HOME/.config/systemd/user/$UNIT
    "$BATS_TEST_DIRNAME/with-user-manager" --private-net sleep infinity </dev/null >"$TEST_ROOT/manager.out" 2>&1 3>&- &
    MANAGER_NS_PID=$!
    local waited=0
    # "degraded" is up too: a user unit of the machine's desktop packages may fail in a test's home.
    until [[ $(in_manager systemctl --user is-system-running 2>/dev/null) =~ ^(running|degraded)$ ]]; do
        if ! kill -0 "$MANAGER_NS_PID" 2>/dev/null || [ "$waited" -ge "$MANAGER_READY_TENTHS" ]; then
            echo "the user manager did not start:" >&2
            cat "$TEST_ROOT/manager.out" "$XDG_RUNTIME_DIR/user-manager.log" >&2 2>/dev/null
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

in_manager() { nsenter -t "$MANAGER_NS_PID" -m -n -- "$@"; }

# Processes of the manager's namespace. None when the namespace is ours (it was never made).
namespace_pids() {
    local ns
    ns=$(stat -L -c %i "/proc/$MANAGER_NS_PID/ns/mnt" 2>/dev/null) || return 0
    [ "$ns" != "$(stat -L -c %i /proc/self/ns/mnt)" ] || return 0
    stat -L -c '%i %n' /proc/[0-9]*/ns/mnt 2>/dev/null |
        awk -v ns="$ns" '$1 == ns { split($2, part, "/"); print part[3] }'
}

# The manager stops its units on SIGTERM; what is left after that is killed.
stop_user_manager() {
    local waited=0
    [ -n "${MANAGER_NS_PID-}" ] || return 0
    signal_namespace TERM
    while [ -n "$(namespace_pids)" ] && [ "$waited" -lt "$MANAGER_STOP_TENTHS" ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    signal_namespace KILL
    kill -KILL "$MANAGER_NS_PID" 2>/dev/null || true
    wait "$MANAGER_NS_PID" 2>/dev/null || true
    MANAGER_NS_PID=
    remove_manager_cgroup
}

# The cgroup with-user-manager made for the manager, with what the manager made below it, in every
# hierarchy. Only empty cgroups can be removed; a process still leaving holds its cgroup a moment.
remove_manager_cgroup() {
    local cgroup hierarchy waited=0
    cgroup=$(cat "${XDG_RUNTIME_DIR-}/user-manager.cgroup" 2>/dev/null) || return 0
    [[ $cgroup == */corvane-user-manager.* ]] || return 0
    rm -f "$XDG_RUNTIME_DIR/user-manager.cgroup"
    for hierarchy in $(findmnt -n -l -t cgroup,cgroup2 -o TARGET); do
        until [ ! -d "$hierarchy$cgroup" ] || [ "$waited" -ge "$MANAGER_STOP_TENTHS" ]; do
            find "$hierarchy$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || sleep 0.1
            waited=$((waited + 1))
        done
    done
    return 0
}

signal_namespace() {
    local pid
    for pid in $(namespace_pids); do kill "-$1" "$pid" 2>/dev/null || true; done
}

# Runs the setup script beside the manager; sets SETUP_STATUS and OUT like run_setup.
run_setup_managed() {
    OUT=$TEST_ROOT/out.$RANDOM.jsonl
    set +e
    in_manager bash "$SETUP_SCRIPT" "$@" >"$OUT" 2>/dev/null </dev/null
    # shellcheck disable=SC2034 # read by assert_status
    SETUP_STATUS=$?
    set -e
    check_records "$OUT"
}

unit_state() { in_manager systemctl --user is-active "$UNIT" 2>/dev/null; }

unit_failed() { [ "$(unit_state)" = failed ]; }

main_pid() { in_manager systemctl --user show -p MainPID --value "$UNIT"; }

engine_answers_managed() { in_manager curl --silent --fail --max-time 3 "$ENGINE_URL/api/health" >/dev/null; }

# Polls a command for up to $1 tenths of a second.
eventually() {
    local limit=$1 waited=0
    shift
    until "$@"; do
        [ "$waited" -lt "$limit" ] || { echo "not within $((limit / 10)) s: $*" >&2; return 1; }
        sleep 0.1
        waited=$((waited + 1))
    done
}

# engine_post inside the manager's network namespace.
engine_post_managed() {
    token_header
    in_manager curl --silent --max-time 5 -H @"$TEST_ROOT/auth.header" -H 'Content-Type: application/json' \
        -d "$2" "$ENGINE_URL$1"
}

unit_enabled() { [ "$(in_manager systemctl --user is-enabled "$UNIT" 2>/dev/null)" = enabled ]; }
