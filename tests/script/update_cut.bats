#!/usr/bin/env bats
# An engine update cut short at every step that touches the engine's or the models' paths, under
# a real `systemd --user`: the path the unit starts always holds a whole engine, the next start
# of the unit runs the old or the new engine with that engine's own models, and the next update
# finishes. Without a service manager, the next run of the script repairs what an update of an
# older version of it left.

load helpers
load user_manager
load cut

teardown() {
    stop_user_manager
    teardown_env
}

# Two versions that differ in their planner model, so that an update swaps models too.
make_versions() {
    make_archive "$TEST_ROOT/99.0.1.tar.gz" set_version 99.0.1
    make_archive "$TEST_ROOT/99.0.2.tar.gz" change_planner 99.0.2
}

other_version() { if [ "$(installed_version)" = 99.0.1 ]; then echo 99.0.2; else echo 99.0.1; fi; }

# The engine's path holds a whole engine: its program is the one its manifest lists.
assert_engine_whole() {
    local engine=$HOME/.corvane/engine binary size sum
    read -r _ binary size sum < <(grep '^binary ' "$engine/manifest")
    if [ "$(wc -c <"$engine/$binary")" != "$size" ] || [ "$(sha256sum <"$engine/$binary" | cut -d' ' -f1)" != "$sum" ]; then
        echo "the engine at $engine is not whole" >&2
        return 1
    fi
}

# Each model of the installed engine's profile is the one its manifest lists.
assert_models_match() {
    local model sum
    while read -r _ _ _ model _ sum _; do
        [ "$(sha256sum <"$HOME/.corvane/models/$model" | cut -d' ' -f1)" = "$sum" ] || {
            echo "$model is not the model of engine $(installed_version)" >&2
            return 1
        }
    done < <(awk '$1 == "model" && $2 == "text"' "$HOME/.corvane/engine/manifest")
}

@test "an update cut at any step: the next start of the unit runs the old or the new engine, whole, and the next update finishes" {
    require_strace
    setup_env
    start_user_manager
    make_versions
    run_setup_managed install text "$TEST_ROOT/99.0.1.tar.gz"
    assert_status 0
    # One whole update, to learn its steps.
    trace_run "$TEST_ROOT/plan.trace" nsenter -t "$MANAGER_NS_PID" -m -n -- \
        bash "$SETUP_SCRIPT" update "$TEST_ROOT/99.0.2.tar.gz" >/dev/null 2>&1 </dev/null
    [ "$(installed_version)" = 99.0.2 ]
    local plan n version old cuts=0
    plan=$(plan_cuts "$TEST_ROOT/plan.trace" '\.corvane/(engine|models)')
    [ "$(wc -l <<<"$plan")" -ge 8 ]
    for n in $plan; do
        old=$(installed_version)
        # shellcheck disable=SC2030 # where cut_after writes the run's output, in this test
        OUT=$TEST_ROOT/cut-$n.jsonl
        cut_after "$n" "$TEST_ROOT/cut.trace" nsenter -t "$MANAGER_NS_PID" -m -n -- \
            bash "$SETUP_SCRIPT" update "$TEST_ROOT/$(other_version).tar.gz" ||
            { echo "the update was not cut at step $n" >&2; return 1; }
        cuts=$((cuts + 1))
        assert_engine_whole
        # The next start of the unit, as at the next login (which the start limit of the cuts'
        # quick restarts one after the other does not hold back).
        in_manager systemctl --user reset-failed "$UNIT" 2>/dev/null || true
        in_manager systemctl --user restart "$UNIT"
        eventually 300 engine_answers_managed || {
            echo "no engine answers after a cut at step $n; the unit is $(unit_state)" >&2
            ls -la "$HOME/.corvane" "$HOME/.corvane/engines" >&2
            return 1
        }
        version=$(installed_version)
        # The unit runs the program at the engine's path, not one a cut left elsewhere.
        [ "$(readlink "/proc/$(main_pid)/exe")" = "$(readlink -f "$HOME/.corvane/engine/bin/corvane-engine")" ]
        assert_engine_whole
        assert_models_match
        [ ! -L "$HOME/.corvane/engine.previous" ]
        echo "# cut at step $n: from $old, runs $version" >&3
    done
    [ "$cuts" -ge 8 ]
    # The next update goes all the way, and leaves one engine folder.
    run_setup_managed update "$TEST_ROOT/$(other_version).tar.gz"
    assert_status 0
    grep -qF '"changed":true' "$OUT"
    eventually 100 engine_answers_managed
    assert_models_match
    [ "$(find "$HOME/.corvane/engines" -mindepth 1 -maxdepth 1 | wc -l)" = 1 ]
    [ ! -e "$HOME/.corvane/models.old" ]
}

# A cut state that an update of the older script left (its engine, moved aside whole, as
# engine.old; the new one as engine.new; nothing at the path), then what the next update says.
@test "an update that an older script left half way is repaired by the next update, or fails clearly when nothing whole is left" {
    setup_env
    make_versions
    local corv=$HOME/.corvane
    while IFS='|' read -r new_state status outcome; do
        rm -rf "$corv"
        run_setup install text "$TEST_ROOT/99.0.1.tar.gz"
        assert_status 0
        run_setup stop
        cp -rL "$corv/engine" "$TEST_ROOT/old-engine"
        rm -rf "$corv/engine" "$corv/engines"
        mv "$TEST_ROOT/old-engine" "$corv/engine.old"
        mkdir -p "$corv/engine.new"
        tar -xzf "$TEST_ROOT/99.0.2.tar.gz" -C "$corv/engine.new" --strip-components=1 engine
        [ "$new_state" = whole ] || rm "$corv/engine.new/bin/corvane-engine" "$corv/engine.old/bin/corvane-engine"
        run_setup update "$TEST_ROOT/99.0.2.tar.gz"
        assert_status "$status"
        if [ "$outcome" = updated ]; then
            record update | jq -e '.changed == true'
            [ "$(installed_version)" = 99.0.2 ]
            [ ! -e "$corv/engine.old" ] && [ ! -e "$corv/engine.new" ]
            run_setup start
            assert_status 0
            engine_answers
            run_setup stop
        else
            assert_error_record "no whole engine is left"
        fi
    done <<'CASES'
whole|0|updated
broken|1|error
CASES
}
