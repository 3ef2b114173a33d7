# shellcheck shell=bash
# Cutting a run short at any step, for real. The run goes under strace, which stops each of its
# processes right after each call that makes, renames, links or removes a file or folder (the call
# itself is made);
# the test lets the run go on, stop by stop, and at the chosen one kills the run's whole process
# group at once, as a power cut or a killed session would. The engine that a service manager
# started is no part of the run and lives on.

# Call first: skips the test where strace is missing.
require_strace() {
    command -v strace >/dev/null || skip "cutting a run short needs strace"
}

CUT_CALLS=rename,renameat,renameat2,symlink,symlinkat,link,linkat,unlink,unlinkat,rmdir,mkdir,mkdirat
CUT_STOP_TENTHS=600

# plan_cuts TRACE REGEX: the numbers of the calls in strace output TRACE (one run, traced with
# trace_run) that changed something (failed calls leave all as it was) and name an absolute path
# matching the extended REGEX, one a line.
plan_cuts() {
    grep -v -e '---' -e 'resumed>' "$1" | CUT_RE=$2 awk '{ n++ } $0 ~ /"\// && $0 ~ ENVIRON["CUT_RE"] && $0 !~ /= -1 / { print n }'
}

# trace_run TRACE COMMAND...: runs COMMAND with every such call written to TRACE (the system
# stops it only at those calls; cut_after cannot ask for that, strace does not inject then).
trace_run() {
    local trace=$1
    shift
    strace -f --seccomp-bpf -qq -o "$trace" -e trace="$CUT_CALLS" "$@"
}

# cut_after N TRACE COMMAND...: runs COMMAND (its output in $OUT) in a process group of its own
# and kills the whole group right after the N-th call. Returns 0 when it cut the run there, 1 when
# the run ended before (it made fewer calls), 2 when it hung.
cut_after() {
    local n=$1 trace=$2 group seen=0 stops pid waited=0
    shift 2
    : >"$trace"
    # Job control gives the run a process group of its own.
    set -m
    strace -f -qq -o "$trace" -e trace="$CUT_CALLS" -e inject="$CUT_CALLS:signal=STOP" "$@" </dev/null >"$OUT" 2>/dev/null &
    group=$!
    set +m
    while :; do
        stops=$(grep -c 'stopped by SIGSTOP' "$trace")
        while [ "$seen" -lt "$stops" ]; do
            seen=$((seen + 1))
            if [ "$seen" -ge "$n" ]; then
                kill -KILL -- "-$group" 2>/dev/null
                wait "$group" 2>/dev/null
                return 0
            fi
            pid=$(grep 'stopped by SIGSTOP' "$trace" | sed -n "${seen}p" | cut -d' ' -f1)
            kill -CONT "$pid" 2>/dev/null
        done
        if ! kill -0 "$group" 2>/dev/null; then
            wait "$group" 2>/dev/null
            return 1
        fi
        if [ "$waited" -ge "$CUT_STOP_TENTHS" ]; then
            echo "the run was still going after $((CUT_STOP_TENTHS / 10)) s" >&2
            kill -KILL -- "-$group" 2>/dev/null
            return 2
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
}
