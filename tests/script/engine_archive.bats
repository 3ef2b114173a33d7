#!/usr/bin/env bats
# The engine archive on other systems: its engine takes from the system only libraries every
# distribution has, carries the rest, and pack.sh refuses a program that needs anything else.

load helpers

PACK=$BATS_TEST_DIRNAME/../../devengine/pack.sh

setup() { setup_env; }
teardown() { teardown_env; }

# Runs its arguments in a mount namespace of their own (as root, or as a user mapped to root).
in_mount_namespace() {
    if [ "$(id -u)" -eq 0 ]; then unshare -m "$@"; else unshare -r -m "$@"; fi
}

@test "the archive's engine starts where the build machine's cpp-httplib is missing" {
    in_mount_namespace true || skip "unshare -m is not permitted here"
    tar -xzf "$ENGINE_ARCHIVE" -C "$TEST_ROOT"
    local hidden=()
    mapfile -t hidden < <(ldconfig -p | sed -n 's/^[[:space:]]*libcpp-httplib\.so[^ ]* .*=> //p')
    [ "${#hidden[@]}" -gt 0 ] || skip "this machine has no cpp-httplib of its own to hide"
    # As on a system without it (Debian 13 has no libcpp-httplib.so.0.11): each file reads empty.
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    run in_mount_namespace bash -c '
        engine=$1
        shift
        for library; do mount --bind /dev/null "$library"; done
        "$engine" --version && ldd "$engine"
    ' - "$TEST_ROOT/engine/bin/corvane-engine" "${hidden[@]}"
    echo "$output"
    [ "$status" -eq 0 ]
    # It loads the copy that came in the archive.
    grep -q "libcpp-httplib\.so[^ ]* => $TEST_ROOT/engine/bin/\.\./lib/" <<<"$output"
    # The manifest names that copy with its size and digest.
    local name size sha
    name=$(cd "$TEST_ROOT/engine/lib" && ls libcpp-httplib.so*)
    read -r size sha < <(sed -n "s|^library lib/$name ||p" "$TEST_ROOT/engine/manifest")
    [ "$size" = "$(wc -c <"$TEST_ROOT/engine/lib/$name")" ]
    [ "$sha" = "$(sha256sum "$TEST_ROOT/engine/lib/$name" | cut -d' ' -f1)" ]
}

@test "pack.sh refuses a program that needs a library outside its lists, and writes no archive" {
    # curl needs libcurl, which is neither on every system nor carried.
    run bash "$PACK" "$(command -v curl)" "$TEST_ROOT/out/engine.tar.gz"
    [ "$status" -eq 1 ]
    [[ $output == *"the engine needs libcurl.so.4, which is neither on every system nor carried in the archive"* ]]
    [ ! -e "$TEST_ROOT/out" ]
}
