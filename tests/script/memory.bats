#!/usr/bin/env bats
# The memory that check and status report, read from /proc/meminfo samples of real machines:
# rounded to the size the machine was sold with, so a 16 GB PC meets a 16 GB requirement.
# The functions are sourced and called directly.
# shellcheck disable=SC2034 # the variables set here are read by the sourced functions

load helpers

setup() {
    setup_env
    # shellcheck source=/dev/null
    source "$SETUP_SCRIPT"
    OS_NAME=Linux
    MEMINFO=$TEST_ROOT/meminfo
}
teardown() { teardown_env; }

# A /proc/meminfo with MemTotal $1 kB and MemAvailable $2 kB.
meminfo() {
    printf 'MemTotal:       %s kB\nMemFree:         1048576 kB\nMemAvailable:   %s kB\nBuffers:          262144 kB\n' \
        "$1" "${2:-1048576}" >"$MEMINFO"
}

@test "Linux memory is rounded up to the installed size, allowing for firmware and graphics reservations" {
    local kb expected
    while read -r kb expected; do
        meminfo "$kb"
        [ "$(ram_gb)" = "$expected" ] || { echo "MemTotal $kb kB read as $(ram_gb) GB, expected $expected" >&2; return 1; }
    done <<EOF
16318204 16
15712180 16
15367012 16
7990948 8
7841844 8
3884248 4
11998472 12
32567264 32
65528924 64
EOF
}

@test "a 16 GB PC meets a 16 GB requirement; an 8 GB one is refused with its size" {
    REQUIRE_RAM=16
    meminfo 15712180
    RAM_GB=$(ram_gb)
    BLOCKING=false
    OUT=$TEST_ROOT/check.jsonl
    check_memory >"$OUT"
    [ "$(field memory status)" = "done" ]
    [ "$(field memory msg)" = "16 GB" ]
    [ "$BLOCKING" = false ]
    meminfo 7841844
    RAM_GB=$(ram_gb)
    check_memory >"$OUT"
    [ "$(field memory status)" = error ]
    [ "$(field memory msg)" = "8 GB: the engine needs at least 16 GB of memory." ]
    [ "$BLOCKING" = true ]
}

@test "the memory in use is read from the same meminfo" {
    meminfo 16318204 4079551
    [ "$(ram_percent)" = 75.0 ]
}

@test "macOS reports its exact memory size, rounded to the nearest GB as before" {
    OS_NAME=Darwin
    # What hw.memsize gives: exact bytes, with no reservations left out.
    sysctl() { echo "$MAC_MEMSIZE"; }
    MAC_MEMSIZE=17179869184
    [ "$(ram_gb)" = 16 ]
    # 15 GB exactly stays 15 on a Mac; only Linux's MemTotal is rounded up.
    MAC_MEMSIZE=16106127360
    [ "$(ram_gb)" = 15 ]
}
