#!/usr/bin/env bats
# The engine as a systemd user service, against a real `systemd --user` of the test's own:
# install, a killed engine brought back, start, stop, restart and status, removal, and home
# folders whose names need care in a unit file.
# shellcheck disable=SC2030,SC2031 # a test that moves HOME does so for itself alone

load helpers
load user_manager

setup() {
    setup_env
    start_user_manager
}

teardown() {
    stop_user_manager
    teardown_env
}

# The engine process of the unit as it runs: its program, working folder, output and HOME.
assert_engine_runs_as_unit() {
    local pid flags corv
    corv=$(cd "$HOME/.corvane" && pwd -P)
    [ "$(unit_state)" = active ]
    pid=$(main_pid)
    [ "$pid" -gt 0 ]
    # The program at the engine's path (a symlink to the folder of the engine in use).
    [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$corv/engine/bin/corvane-engine")" ]
    [ "$(readlink "/proc/$pid/cwd")" = "$corv" ]
    # Standard output and error go to the engine log that the app shows, opened for appending.
    [ "$(readlink "/proc/$pid/fd/1")" = "$corv/logs/engine.log" ]
    [ "$(readlink "/proc/$pid/fd/2")" = "$corv/logs/engine.log" ]
    flags=$(awk '$1 == "flags:" { print $2 }' "/proc/$pid/fdinfo/1")
    (((8#$flags & 8#2000) != 0))
    grep -qzxF "HOME=$HOME" "/proc/$pid/environ"
    assert_lowest_priority "$pid"
    eventually 50 engine_answers_managed
}

assert_unit_verifies() {
    local report
    report=$(in_manager systemd-analyze verify --user "$UNIT_FILE" 2>&1) || { echo "$report" >&2; return 1; }
    [ -z "$report" ] || { echo "systemd-analyze: $report" >&2; return 1; }
}

@test "install under a user manager: an enabled unit that verifies cleanly runs the engine" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    [ "$(field service msg)" = "The engine runs as a user service (systemd)" ]
    grep -qx 'service=systemd' "$HOME/.corvane/settings"
    assert_unit_verifies
    [ "$(in_manager systemctl --user is-enabled "$UNIT")" = enabled ]
    [ -L "$HOME/.config/systemd/user/default.target.wants/$UNIT" ]
    # The user's own programs come first for the processor and the disk.
    [ "$(in_manager systemctl --user show -p Nice -p CPUWeight -p IOSchedulingClass "$UNIT" | sort | tr '\n' ' ')" = \
        "CPUWeight=idle IOSchedulingClass=3 Nice=19 " ]
    assert_engine_runs_as_unit
    # No background process of the script's own beside the unit.
    [ ! -e "$HOME/.corvane/engine.pid" ]
    run_setup_managed status
    [ "$(field status running)" = true ]
    [ "$(field status installed)" = true ]
}

@test "an engine killed with SIGKILL is started again by the manager" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    local first
    first=$(main_pid)
    kill -KILL "$first"
    restarted() { local pid; pid=$(main_pid); [ "$pid" -gt 0 ] && [ "$pid" != "$first" ] && engine_answers_managed; }
    eventually 100 restarted
    [ "$(in_manager systemctl --user show -p NRestarts --value "$UNIT")" -ge 1 ]
    assert_engine_runs_as_unit
    # Each start's repair and log rotation had nothing to do, and said nothing.
    refute grep -q '\[repair\]' "$HOME/.corvane/logs/node-setup.log"
    refute grep -qa -e 'cannot open' -e 'Illegal number' "$HOME/.corvane/logs/engine.log"
}

@test "stop, start, restart, status and repair act on the unit" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0

    run_setup_managed stop
    assert_status 0
    [ "$(unit_state)" = inactive ]
    refute engine_answers_managed
    run_setup_managed status
    [ "$(field status running)" = false ]
    [ "$(field status installed)" = true ]

    run_setup_managed start
    assert_status 0
    [ "$(field start msg)" = "The engine is running" ]
    assert_engine_runs_as_unit
    [ "$(in_manager systemctl --user is-enabled "$UNIT")" = enabled ]

    local before
    before=$(main_pid)
    run_setup_managed restart
    assert_status 0
    [ "$(main_pid)" != "$before" ]
    assert_engine_runs_as_unit
    run_setup_managed status
    [ "$(field status running)" = true ]

    # Repair installs over the running unit and starts it again.
    before=$(main_pid)
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    [ "$(main_pid)" != "$before" ]
    assert_engine_runs_as_unit
    [ "$(in_manager systemctl --user is-enabled "$UNIT")" = enabled ]
}

@test "every start of the unit, also one by the manager alone, moves an engine log over 10 MiB aside" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    local size
    for size in 10000000 11534336; do
        rm -f "$HOME/.corvane/logs/engine.log.1"
        grow_engine_log "$size"
        in_manager systemctl --user restart "$UNIT"
        eventually 100 engine_answers_managed
        assert_log_rotated_from "$size"
    done
    # The engine writes its lines to the new log.
    assert_engine_runs_as_unit
}

@test "start after the engine kept failing: the manager's start limit does not hold it back" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    local engine=$HOME/.corvane/engine/bin/corvane-engine
    mv "$engine" "$engine.real"
    printf '#!/bin/sh\necho "broken engine" >&2\nexit 1\n' >"$engine"
    chmod 755 "$engine"
    kill -KILL "$(main_pid)"
    eventually 200 unit_failed
    [ "$(in_manager systemctl --user show -p NRestarts --value "$UNIT")" -ge 4 ]
    # What the engine wrote to its standard error is in the engine log.
    grep -q 'broken engine' "$HOME/.corvane/logs/engine.log"

    mv "$engine.real" "$engine"
    run_setup_managed start
    assert_status 0
    assert_engine_runs_as_unit
}

@test "uninstall removes the unit and its enable link, and the manager forgets it" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    run_setup_managed uninstall
    assert_status 0
    [ ! -e "$UNIT_FILE" ]
    [ ! -L "$HOME/.config/systemd/user/default.target.wants/$UNIT" ]
    refute engine_answers_managed
    # The manager was reloaded: the unit is no longer known, neither as a file nor as loaded.
    refute grep -q "$UNIT" <(in_manager systemctl --user list-unit-files --no-legend)
    refute grep -q "$UNIT" <(in_manager systemctl --user list-units --all --no-legend)
}

@test "the processor limit's drop-in holds when the unit is written again, and uninstall deletes only it" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    local folder=$HOME/.config/systemd/user/$UNIT.d
    mkdir -p "$folder"
    printf '[Service]\nCPUQuota=50%%\n' >"$folder/10-processor-limit.conf"
    printf '[Service]\nEnvironment=MINE=1\n' >"$folder/mine.conf"
    in_manager systemctl --user set-property --runtime "$UNIT" CPUQuota=50%
    # A start writes the unit again and reloads, as an update does.
    run_setup_managed start
    assert_status 0
    [ "$(in_manager systemctl --user show -p CPUQuotaPerSecUSec --value "$UNIT")" = 500ms ]
    run_setup_managed uninstall
    assert_status 0
    [ ! -e "$folder/10-processor-limit.conf" ]
    [ -e "$folder/mine.conf" ]
    [ ! -e "$XDG_RUNTIME_DIR/systemd/user.control/$UNIT.d" ]
}

@test "uninstall with no manager within reach still removes the unit file and its enable link" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    in_manager systemctl --user stop "$UNIT"
    XDG_RUNTIME_DIR=$TEST_ROOT/elsewhere run_setup_managed uninstall
    assert_status 0
    [ ! -e "$UNIT_FILE" ]
    [ ! -L "$HOME/.config/systemd/user/default.target.wants/$UNIT" ]
}

@test "uninstall --all of a unit that had failed leaves nothing the manager lists" {
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    in_manager systemctl --user stop "$UNIT"
    # A unit whose engine failed stays listed as failed until that is forgotten.
    printf '#!/bin/sh\nexit 1\n' >"$HOME/.corvane/engine/bin/corvane-engine"
    in_manager systemctl --user start "$UNIT"
    eventually 200 unit_failed
    run_setup_managed uninstall --all
    assert_status 0
    [ ! -e "$UNIT_FILE" ]
    refute grep -q "$UNIT" <(in_manager systemctl --user list-units --all --no-legend)
}

# The manager reads units from its own HOME: each home folder gets a manager of its own.
@test "home folders whose names need quoting or normalizing still give a unit that runs" {
    local root=$HOME name
    for name in "a b \"double\" 'single' 100% \$HOME \${X} ünïcødé ✦" "plain/../dotted//twice/./here"; do
        stop_user_manager
        export HOME=$root/$name
        mkdir -p "$HOME"
        start_user_manager
        run_setup_managed install text "$ENGINE_ARCHIVE"
        assert_status 0
        assert_unit_verifies
        # The engine gets the folder with every character as it is, not as the unit spells it.
        assert_engine_runs_as_unit
        run_setup_managed uninstall
        assert_status 0
        [ ! -e "$UNIT_FILE" ]
        refute engine_answers_managed
    done
}

@test "a home folder that no unit can name keeps the engine a background process" {
    stop_user_manager
    # Not UTF-8: systemd reads unit files as UTF-8 and refuses such a path.
    export HOME=$HOME/latin1-$'\xe9'
    mkdir -p "$HOME"
    start_user_manager
    run_setup_managed check
    [ "$(field service status)" = warn ]
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    grep -qx 'service=process' "$HOME/.corvane/settings"
    [ ! -e "$HOME/.config/systemd/user/$UNIT" ]
    eventually 50 engine_answers_managed
    run_setup_managed stop
    refute engine_answers_managed
}
