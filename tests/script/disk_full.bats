#!/usr/bin/env bats
# A full disk, made of a tmpfs as HOME (filled but for a little; the model check keeps 100 MB spare) in a private mount and network namespace: an install
# or an update that does not fit fails with the clear error, replaces nothing, leaves nothing
# behind and gives the space back.

load helpers
load user_manager

setup() {
    setup_env
    if ! unshare -m -n true 2>/dev/null; then skip "a tmpfs home needs 'unshare -m -n' (root or CAP_SYS_ADMIN)"; fi
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    unshare -m -n --propagation private bash -c 'ip link set lo up && mount -t tmpfs -o size=120m tmpfs "$HOME" && exec sleep infinity' \
        </dev/null >/dev/null 2>&1 3>&- &
    # For in_manager and stop_user_manager: the namespace ends with the test.
    # shellcheck disable=SC2034 # read by user_manager.bash
    MANAGER_NS_PID=$!
    eventually 100 home_is_tmpfs
}
teardown() {
    stop_user_manager
    teardown_env
}

home_is_tmpfs() { [ "$(in_manager stat -f -c %T "$HOME" 2>/dev/null)" = tmpfs ]; }

free_kib() { in_manager df -Pk "$HOME" | awk 'NR == 2 { print $4 }'; }

# Fills the disk but for $1 KiB.
fill_but() { in_manager dd if=/dev/zero of="$HOME/filler" bs=1K count=$(($(free_kib) - $1)) status=none; }

version_in_ns() { in_manager sed -n 's/^version //p' "$HOME/.corvane/engine/manifest"; }

# Nothing of a failed run is left: no work folder, no staged models, one engine folder or none.
assert_nothing_left() {
    local corv=$HOME/.corvane
    [ -z "$(in_manager find "$corv" -path "$corv/tmp/*" -o -name models.next -o -name engine.previous -o -name '.link.*')" ]
    [ "$(in_manager find "$corv/engines" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)" -le 1 ]
}

@test "an update that the disk cannot hold: the clear error, the old engine runs on, nothing left, the space back" {
    make_archive "$TEST_ROOT/next.tar.gz" change_planner 99.0.2
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 0
    local version left before
    version=$(version_in_ns)
    # Too little for the unpacked engine; enough for it, but not for the new model with room to spare.
    for left in 300 1500; do
        in_manager rm -f "$HOME/filler"
        fill_but "$left"
        before=$(free_kib)
        run_setup_managed update "$TEST_ROOT/next.tar.gz"
        assert_status 1
        assert_error_record "There is not enough free disk space for the update ("
        assert_error_record "MB needed)"
        [ "$(version_in_ns)" = "$version" ]
        engine_answers_managed
        assert_nothing_left
        # The space is back, but for a few lines of log.
        [ "$(free_kib)" -ge $((before - 16)) ] || { echo "$(free_kib) KiB free after, $before before" >&2; return 1; }
    done
}

@test "an install that the disk cannot hold: the clear error, and no engine, work folder or partial model left" {
    fill_but 300
    run_setup_managed install text "$ENGINE_ARCHIVE"
    assert_status 1
    assert_error_record "There is not enough free disk space for the install ("
    refute in_manager test -e "$HOME/.corvane/engine"
    assert_nothing_left
}
