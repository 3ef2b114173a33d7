# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# Facts about this computer

ram_bytes() {
    if is_mac; then
        sysctl -n hw.memsize 2>/dev/null
    else
        awk '/^MemTotal:/ { printf "%.0f", $2 * 1024 }' "$MEMINFO" 2>/dev/null
    fi
}

# The memory the computer was sold with, in GB. macOS gives that size exactly. Linux's MemTotal
# leaves out what the firmware, integrated graphics and the kernel keep for themselves, so a
# 16 GB PC reports 15 or a little less: it is rounded up to an even number of GB, the sizes
# memory comes in, which allows for up to 2 GB of such reservations.
ram_gb() {
    local bytes
    bytes=$(ram_bytes)
    if is_mac; then
        awk -v b="${bytes:-0}" 'BEGIN { printf "%.0f", b / 1073741824 }'
    else
        awk -v b="${bytes:-0}" 'BEGIN { half = b / 2147483648; even = int(half); if (even < half) even++; printf "%d", even * 2 }'
    fi
}

ram_percent() {
    if is_mac; then
        vm_stat 2>/dev/null | awk -v total="$(ram_bytes)" '
            /page size of/ { size = $8 }
            /Pages active/ { used += $3 } /Pages wired/ { used += $4 } /occupied by compressor/ { used += $5 }
            END { if (total > 0 && size > 0) printf "%.1f", used * size * 100 / total; else printf "0" }'
    else
        awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 }
             END { if (t > 0) printf "%.1f", (t - a) * 100 / t; else printf "0" }' "$MEMINFO" 2>/dev/null
    fi
}

free_bytes() {
    local dir=$1
    while [ ! -d "$dir" ]; do dir=$(dirname "$dir"); done
    df -Pk "$dir" 2>/dev/null | awk 'NR == 2 { printf "%.0f", $4 * 1024 }'
}

missing_tools() {
    local tool missing=''
    for tool in curl tar gzip awk sed od cut; do
        command -v "$tool" >/dev/null 2>&1 || missing+=" $tool"
    done
    if ! command -v sha256sum >/dev/null 2>&1 && ! command -v shasum >/dev/null 2>&1; then missing+=" sha256sum"; fi
    printf '%s' "${missing# }"
}
