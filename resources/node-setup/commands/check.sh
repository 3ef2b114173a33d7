# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# check

check_row() {
    say "$1" "$2" "$4" label "$3"
    if [ "$2" = error ]; then BLOCKING=true; fi
}

# A row whose message holds values: check_row_filled STEP STATUS LABEL PATTERN VALUE... The
# English pattern (a "%s" for each value) goes as msg_id and the values as args, which the page
# puts into the pattern in the user's language; msg is the English text, filled in.
check_row_filled() {
    local step=$1 status=$2 label=$3 pattern=$4
    shift 4
    fill_pattern "$pattern" "$@"
    json_texts "$@"
    emit step "$step" status "$status" msg "$FILLED" label "$label" msg_id "$pattern" == args "$JSON"
    log "$step: $status: $FILLED"
    if [ "$status" = error ]; then BLOCKING=true; fi
}

check_os() {
    local name version major
    if is_mac; then
        version=$(sw_vers -productVersion 2>/dev/null)
        major=${version%%.*}
        if [ "${major:-0}" -ge 14 ] 2>/dev/null; then
            check_row_filled os "done" "Operating system" "macOS %s" "$version"
        else
            check_row_filled os error "Operating system" "macOS %s is too old: the engine needs macOS 14 or later. Update macOS, then check again." "$version"
        fi
    elif is_linux; then
        name=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release 2>/dev/null | tr -d '"')
        check_row_filled os "done" "Operating system" "%s, kernel %s" "${name:-Linux}" "$(uname -r)"
    else
        check_row_filled os error "Operating system" "%s is not supported: the engine runs on macOS and Linux." "$(uname -s)"
    fi
}

check_cpu() {
    local arch model
    arch=$(uname -m)
    if is_mac; then
        model=$(sysctl -n machdep.cpu.brand_string 2>/dev/null)
        if [ "$arch" = arm64 ]; then
            check_row cpu "done" "Processor" "${model:-Apple silicon}"
        else
            check_row_filled cpu error "Processor" "%s: the engine needs a Mac with Apple silicon." "${model:-$arch}"
        fi
    else
        model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
        case $arch in
            x86_64 | aarch64) check_row cpu "done" "Processor" "${model:-$arch} ($arch)" ;;
            *) check_row_filled cpu error "Processor" "%s is not supported: the engine needs x86-64 or ARM64." "$arch" ;;
        esac
    fi
}

check_memory() {
    local need=${REQUIRE_RAM:-16}
    if [ "$RAM_GB" -ge "$need" ]; then
        check_row_filled memory "done" "Memory" "%s GB" "$RAM_GB"
    else
        check_row_filled memory error "Memory" "%s GB: the engine needs at least %s GB of memory." "$RAM_GB" "$need"
    fi
}

check_disk() {
    local need=${REQUIRE_DISK:-12}
    if awk -v f="$FREE_GB" -v n="$need" 'BEGIN { exit !(f >= n) }'; then
        check_row_filled disk "done" "Free disk space" "%s GB free" "$FREE_GB"
    else
        check_row_filled disk error "Free disk space" "%s GB free: the engine and its models need %s GB. Free up space, then check again." "$FREE_GB" "$need"
    fi
}

check_tools() {
    local missing
    missing=$(missing_tools)
    if [ -z "$missing" ]; then
        check_row tools "done" "Tools" "curl, tar, gzip and the other tools setup uses are present"
    elif is_mac; then
        check_row_filled tools error "Tools" "Missing: %s. Install the Xcode command line tools (xcode-select --install), then check again." "$missing"
    else
        check_row_filled tools error "Tools" "Missing: %s. Install them with your package manager (for example: sudo apt-get install %s), then check again." "$missing" "$missing"
    fi
}

check_service_manager() {
    is_linux || return 0
    if systemd_usable && ! systemd_can_name "$CORV"; then
        check_row service warn "Background service" "The name of your home folder cannot be written into a systemd unit: the engine runs as a background process. After a restart of the computer, start it again from Corvane."
    elif systemd_usable; then
        check_row service "done" "Background service" "systemd user services are available: the engine starts when you log in"
    else
        check_row service warn "Background service" "No per-user service manager (systemd --user) runs here: the engine runs as a background process. After a restart of the computer, start it again from Corvane."
    fi
}

# WebKit's sandbox for the web pages of Corvane's window (Linux): bubblewrap, which needs user
# namespaces, and xdg-dbus-proxy. Without it the window still shows its pages, unsandboxed.
check_sandbox() {
    local missing=''
    is_linux || return 0
    command -v bwrap >/dev/null 2>&1 || missing+=" bubblewrap"
    command -v xdg-dbus-proxy >/dev/null 2>&1 || missing+=" xdg-dbus-proxy"
    missing=${missing# }
    if [ -n "$missing" ]; then
        check_row sandbox warn "Web page sandbox" "Missing: $missing. Corvane's window shows web pages without WebKit's sandbox. Install them with your package manager (for example: sudo apt-get install $missing), then check again."
    elif ! timeout 5 bwrap --unshare-all --die-with-parent --ro-bind / / true >/dev/null 2>&1; then
        check_row sandbox warn "Web page sandbox" "This system does not let bubblewrap make user namespaces, so Corvane's window shows web pages without WebKit's sandbox."
    else
        check_row sandbox "done" "Web page sandbox" "Corvane's window keeps web pages in WebKit's sandbox"
    fi
}

check_port() {
    if engine_health 2; then
        if [ -f "$ENGINE_DIR/manifest" ]; then
            check_row_filled port "done" "Engine port" "The Corvane engine answers on 127.0.0.1:%s" "$ENGINE_PORT"
        else
            check_row_filled port "done" "Engine port" "An engine from a developer setup answers on 127.0.0.1:%s" "$ENGINE_PORT"
        fi
    elif [ "$HEALTH_CURL" = foreign ]; then
        check_row_filled port error "Engine port" "Another user's program is using port %s. Corvane sends it nothing; that user has to quit it before this computer can run the engine." "$ENGINE_PORT"
    elif [ "$HEALTH_CURL" = 7 ]; then
        check_row_filled port "done" "Engine port" "Port %s is free" "$ENGINE_PORT"
    elif [ "$HEALTH_CURL" = 28 ]; then
        check_row_filled port warn "Engine port" "Something on port %s does not answer in time. If setup fails, quit the program that uses this port." "$ENGINE_PORT"
    else
        check_row_filled port error "Engine port" "Port %s is used by another program. Quit that program, then check again." "$ENGINE_PORT"
    fi
}

# The libraries that the engine program in archive $1 lacks here (see engine_missing_libraries),
# looked at in a scratch folder outside ~/.corvane: a check installs nothing.
archive_missing_libraries() {
    local scratch out
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-check.XXXXXX") || return 1
    # The whole engine folder: the program finds the libraries it carries beside it, in lib/.
    if tar -xzf "$1" -C "$scratch" engine 2>/dev/null; then
        out=$(engine_missing_libraries "$scratch/engine/bin/$ENGINE_PROGRAM")
    fi
    rm -rf "$scratch"
    printf '%s' "$out"
}

# The archive that ships beside this script, if any: what it needs of the computer.
check_archive_beside() {
    local archive manifest platform missing
    archive=$(cd "$(dirname "$0")" && pwd)/engine.tar.gz
    [ -f "$archive" ] || return 0
    manifest=$(archive_manifest "$archive")
    if [ -z "$manifest" ]; then
        check_row engine error "Engine" "$ARCHIVE_DAMAGED"
        return
    fi
    platform=$(printf '%s\n' "$manifest" | sed -n 's/^platform //p' | head -n 1)
    read -r _ _ REQUIRE_RAM REQUIRE_DISK <<EOF
$(printf '%s\n' "$manifest" | awk '$1 == "require" && $2 == "text"' | head -n 1)
EOF
    [[ ${REQUIRE_RAM-} =~ ^[0-9]+$ ]] || REQUIRE_RAM=
    [[ ${REQUIRE_DISK-} =~ ^[0-9]+$ ]] || REQUIRE_DISK=
    if [ "$platform" = "$(this_platform)" ] && missing=$(archive_missing_libraries "$archive") && [ -n "$missing" ]; then
        check_row_filled engine error "Engine" "The engine cannot start on this computer: it needs %s. Install what is missing, then try again." "$missing"
    elif [ "$platform" = "$(this_platform)" ]; then
        check_row_filled engine "done" "Engine" "Version %s for %s" "$(printf '%s\n' "$manifest" | sed -n 's/^version //p' | head -n 1)" "$platform"
    else
        check_row_filled engine error "Engine" "The engine that came with this app is for %s, but this computer is %s. Download the Corvane app for this computer." "$platform" "$(this_platform)"
    fi
}

cmd_check() {
    local recommended=text developer=()
    BLOCKING=false
    RAM_GB=$(ram_gb)
    FREE_GB=$(gb "$(free_bytes "$HOME")" 1)
    check_os
    check_cpu
    check_archive_beside
    check_memory
    check_disk
    check_tools
    check_service_manager
    check_sandbox
    check_port
    if awk -v r="$RAM_GB" -v f="$FREE_GB" 'BEGIN { exit !(r >= 36 && f >= 60) }'; then recommended=full; fi
    if developer_install; then developer=(++ developer_install "$DEVELOPER_INSTALL"); else developer=(-- developer_install null); fi
    say summary "done" "This computer was checked" label "Summary" -- blocking "$BLOCKING" "${developer[@]}" \
        -- ram_gb "$RAM_GB" free_gb "$FREE_GB" ++ recommended "$recommended"
}
