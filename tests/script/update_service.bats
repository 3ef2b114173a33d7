#!/usr/bin/env bats
# update ARCHIVE under a real `systemd --user`: whether the engine ran before the update is the
# manager's answer, not the engine's, so an engine that is slow to answer or answers with an
# error is neither stopped for good nor left disabled; a new engine that does not come up, or a
# cancel half way, brings back the old one as it ran.

load helpers
load user_manager

setup() {
    setup_env
    start_user_manager
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    OLD_VERSION=$(installed_version)
    make_next_archive
}

teardown() {
    stop_user_manager
    teardown_env
}

# The engine's health answer as a test scripts it (the engine's own again after a restart).
script_health() { engine_post_managed /api/dev/answer "{\"path\":\"/api/health\",$1}" >/dev/null; }

assert_old_engine_runs() {
    [ "$(installed_version)" = "$OLD_VERSION" ]
    [ ! -e "$HOME/.corvane/engine.old" ]
    [ "$(unit_state)" = active ]
    unit_enabled
    eventually 100 engine_answers_managed
    assert_unit_runs_installed_engine
}

# The unit's engine is the program now installed, not one that an update put there for a while.
assert_unit_runs_installed_engine() {
    local corv
    corv=$(cd "$HOME/.corvane" && pwd -P)
    [ "$(readlink "/proc/$(main_pid)/exe")" = "$(readlink -f "$corv/engine/bin/corvane-engine")" ]
}

@test "an engine whose health answer takes 4 s is busy: exit 3, and it runs on, enabled, unchanged" {
    script_health '"status":200,"body":{"status":"ok"},"delay_ms":4000'
    local pid
    pid=$(main_pid)
    run_setup_managed update "$NEW"
    assert_status 3
    refute grep -qF '"changed":true' "$OUT"
    [ "$(main_pid)" = "$pid" ]
    unit_enabled
    [ "$(installed_version)" = "$OLD_VERSION" ]
}

# An update while the engine answers its health with an error: ARCHIVE EXIT-STATUS, then the
# version that must run afterwards, as the unit it was.
update_past_failing_health() {
    script_health '"status":503,"body":{"error":"starting"}'
    run_setup_managed update "$1"
    assert_status "$2"
    [ "$(unit_state)" = active ]
    unit_enabled
    eventually 100 engine_answers_managed
    [ "$(installed_version)" = "$3" ]
    assert_unit_runs_installed_engine
}

@test "an engine that answers its health with an error is still running: the new one takes over, or the old one comes back" {
    make_archive "$TEST_ROOT/broken.tar.gz" engine_that_exits 99.0.2
    update_past_failing_health "$TEST_ROOT/broken.tar.gz" 1 "$OLD_VERSION"
    assert_error_record "did not start"
    update_past_failing_health "$NEW" 0 99.0.1
    grep -qF '"changed":true' "$OUT"
}

@test "a unit stopped but enabled stays stopped and enabled, with the new engine and unit for its next start" {
    in_manager systemctl --user stop "$UNIT"
    sed -i '/^Nice=/d' "$UNIT_FILE"
    run_setup_managed update "$NEW"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    [ "$(installed_version)" = 99.0.1 ]
    [ "$(unit_state)" = inactive ]
    unit_enabled
    grep -qx 'Nice=19' "$UNIT_FILE"
}

@test "SIGTERM after the old engine stopped and before the new one answers brings back the old engine" {
    make_archive "$TEST_ROOT/slow.tar.gz" slow_engine 99.0.3
    local old_pid
    old_pid=$(main_pid)
    OUT=$TEST_ROOT/cancelled.jsonl
    # Started as a plain command, so that $! is the script's own process.
    nsenter -t "$MANAGER_NS_PID" -m -n -- bash "$SETUP_SCRIPT" update "$TEST_ROOT/slow.tar.gz" >"$OUT" 2>/dev/null </dev/null &
    cancel_update_while_engine_starts $! "$old_pid" 99.0.3 "$OLD_VERSION"
    refute grep -qF '"changed":true' "$OUT"
    assert_old_engine_runs
    [ ! -e "$HOME/.corvane/setup.lock" ]
}

@test "a failed enable is reported, and the engine runs all the same" {
    in_manager systemctl --user disable "$UNIT"
    # A file where the manager keeps its enable links: enabling cannot work.
    rm -rf "$HOME/.config/systemd/user/default.target.wants"
    touch "$HOME/.config/systemd/user/default.target.wants"
    run_setup_managed restart
    assert_status 0
    record restart warn | jq -e '.msg | contains("could not be set to start when you log in")'
    grep -q 'systemctl --user enable corvane-engine.service failed: .' "$HOME/.corvane/logs/node-setup.log"
    [ "$(unit_state)" = active ]
    eventually 100 engine_answers_managed
}
