#!/usr/bin/env bats
# The engine's libraries: check reports one that this computer lacks as a failed requirement that
# names its package, and install stops on it before anything is installed.

load helpers

setup() { setup_env; }
teardown() { teardown_env; }

# In an unpacked archive: an engine program that needs library $1 in place of the one it links,
# a name of the same length, so the file stays a valid program.
needs_library() {
    local linked
    linked=$(ldd engine/bin/corvane-engine | awk '/libcpp-httplib/ { print $1 }')
    [ ${#linked} = ${#1} ]
    perl -pi -e "s/\Q$linked\E/$1/g" engine/bin/corvane-engine
    list_engine_program 99.0.3
}

# Check and install with an engine that needs library $1: both name it, then its packages ($2, the
# start of what the parentheses hold).
assert_library_refused() {
    make_archive "$TEST_ROOT/app/engine.tar.gz" needs_library "$1"
    OUT=$TEST_ROOT/check.jsonl
    bash "$TEST_ROOT/app/node-setup.sh" check >"$OUT" 2>/dev/null </dev/null || true
    check_records "$OUT"
    [ "$(field engine status)" = error ]
    record engine | jq -e --arg text "$1 ($2" '.msg | contains($text)' >/dev/null
    [ "$(field summary blocking)" = true ]
    run_setup install text "$TEST_ROOT/app/engine.tar.gz"
    assert_status 1
    assert_error_record "$1 ($2"
    [ ! -e "$HOME/.corvane/engine" ]
}

@test "a library the engine lacks fails check and install, with its package" {
    local linked other
    linked=$(tar -xzOf "$ENGINE_ARCHIVE" engine/bin/corvane-engine >"$TEST_ROOT/engine" && ldd "$TEST_ROOT/engine" | awk '/libcpp-httplib/ { print $1 }')
    [ -n "$linked" ] || skip "this engine does not link cpp-httplib as a library"
    mkdir -p "$TEST_ROOT/app"
    cp -R "$SETUP_SCRIPT" "$(dirname "$SETUP_SCRIPT")/node-setup" "$TEST_ROOT/app/"
    # Another version of the same library, and a library of a name no package table knows.
    other=${linked%.*}.99
    assert_library_refused "$other" "Debian: libcpp-httplib${other#libcpp-httplib.so.}, Fedora: cpp-httplib"
    assert_library_refused "${linked/cpp-httplib/xyz-nothere}" "its package: apt-file search"
    # The shipped engine passes.
    cp "$ENGINE_ARCHIVE" "$TEST_ROOT/app/engine.tar.gz"
    OUT=$TEST_ROOT/check.jsonl
    bash "$TEST_ROOT/app/node-setup.sh" check >"$OUT" 2>/dev/null </dev/null || true
    [ "$(field engine status)" = "done" ]
}
