# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# Small helpers

OS_NAME=$(uname -s)
is_linux() { [ "$OS_NAME" = Linux ]; }
is_mac() { [ "$OS_NAME" = Darwin ]; }

file_size() { wc -c <"$1" | tr -d ' '; }

sha256_of() {
    if command -v sha256sum >/dev/null 2>&1; then
        sha256sum "$1" | cut -d' ' -f1
    else
        shasum -a 256 "$1" | cut -d' ' -f1
    fi
}

# Bytes as GB (10^9) with $2 decimals.
gb() { awk -v b="$1" -v d="${2:-1}" 'BEGIN { printf "%." d "f", b / 1e9 }'; }

# Bytes as GB for progress: three decimals, six for sizes below 10 MB so they do not read 0.
progress_gb() {
    if [ "$MODELS_TOTAL" -lt 10000000 ]; then gb "$1" 6; else gb "$1" 3; fi
}

# True when process $1 is alive and its command line contains $2.
process_matches() {
    local pid=$1 command
    case $pid in '' | *[!0-9]*) return 1 ;; esac
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -r "/proc/$pid/cmdline" ]; then
        command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
    else
        command=$(ps -p "$pid" -o command= 2>/dev/null)
    fi
    case $command in *"$2"*) return 0 ;; esac
    return 1
}

# A fresh work folder under ~/.corvane/tmp, removed when the run ends.
make_work_dir() {
    rm -rf "$TMP_ROOT"
    mkdir -p "$TMP_ROOT" || fail "Could not create $TMP_ROOT. Check that your home folder is writable and has free space, then try again."
    WORK_DIR=$(mktemp -d "$TMP_ROOT/run.XXXXXX") || fail "Could not create a work folder in $TMP_ROOT. Free up disk space, then try again."
    on_exit_do remove_work_dir
}

remove_work_dir() { rm -rf "$WORK_DIR"; }

setting() { [ -f "$SETTINGS" ] && sed -n "s/^$1=//p" "$SETTINGS" | head -n 1; }

write_settings() {
    printf 'profile=%s\n%s=%s\n' "$1" "$SETTINGS_SERVICE_KEY" "$2" >"$SETTINGS.tmp" && mv -f "$SETTINGS.tmp" "$SETTINGS"
}
