#!/bin/bash
# Corvane engine setup: checks this computer and installs, starts, stops, updates and removes the
# engine. The Corvane app runs it; it prints one JSON record a line on standard output and keeps a
# readable log in ~/.corvane/logs/node-setup.log.
#
#   node-setup.sh check | status | start | stop | restart | repair | uninstall [--all]
#   node-setup.sh install text|full ARCHIVE
#   node-setup.sh update ARCHIVE
#
# Exit status: 0 done, 1 failed (the last record says why), 2 not a known subcommand,
# 3 (update only) the engine is busy (at work on a job, or too slow to answer): run it again later.
#
# Runs under the bash that macOS ships (3.2): no associative arrays, no mapfile, no ${x,,}.
#
# Environment: CORVANE_ENGINE_PORT (default 8765) moves the engine to another port;
# CORVANE_SERVICE_MANAGER=process keeps the engine a plain background process;
# CORVANE_DOWNLOAD_RATE (curl's --limit-rate, e.g. 200k) slows model downloads;
# CORVANE_DOWNLOAD_STALL_S (default 60) is how long a model download may deliver nothing before
# it is broken off and tried again.

export LC_ALL=C
umask 077
# The app may quit while an install runs: the install goes on, and the next app finds it
# through the setup lock.
trap '' PIPE

DEFAULT_PORT=8765
# The app's identifier names its own files (web view data, its login agent on macOS); the
# engine's service takes a label of its own beside it.
APP_IDENTIFIER=app.corvane.engine
SERVICE_LABEL=$APP_IDENTIFIER.service
SYSTEMD_UNIT=corvane-engine.service
ENGINE_PROGRAM=corvane-engine
# The app's own launch-at-login entries, removed by "uninstall --all".
LINUX_AUTOSTART_ENTRY=Corvane.desktop
MAC_LOGIN_AGENT=$APP_IDENTIFIER.plist

SUBCOMMAND=
CURRENT_STEP=
CANCEL_MSG="Cancelled. Run it again to finish."
LOCK_OWNED=0
# Set while an update has stopped the old engine and not yet finished: an exit then rolls back.
UPDATE_ROLLBACK=0
PLACED_MODELS=()
ENGINE_WAS_RUNNING=false
DOWNLOAD_PID=
WORK_DIR=
# A model download that stalls or loses its connection is resumed this many times in all.
DOWNLOAD_TRIES=4
DOWNLOAD_RETRY_PAUSE_S=2
MEMINFO=/proc/meminfo

# ---------------------------------------------------------------------------------------------
# JSON output

LITERAL_RE='^(true|false|null|-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)$'
HEX4_RE='^[0-9a-fA-F]{4}$'
LOW_SURROGATE_RE='^\\u[dD][c-fC-F][0-9a-fA-F]{2}$'

# Sets BYTE to the value (0-255) of the single byte in $1.
byte_value() {
    printf -v BYTE '%d' "'$1"
    if [ "$BYTE" -lt 0 ]; then BYTE=$((BYTE + 256)); fi
}

# Appends a \u escape for code point $1 to JSON (a surrogate pair beyond U+FFFF).
json_append_codepoint() {
    local cp=$1 escape
    if [ "$cp" -ge 65536 ]; then
        cp=$((cp - 65536))
        printf -v escape '\\u%04x\\u%04x' $((0xD800 + (cp >> 10))) $((0xDC00 + (cp & 0x3FF)))
    else
        printf -v escape '\\u%04x' "$cp"
    fi
    JSON+=$escape
}

# Decodes the UTF-8 sequence that starts at byte $2 of $1. Sets CODEPOINT and SEQ_LEN, or
# returns 1 when the bytes there are not valid UTF-8; SEQ_LEN is then the length of the broken
# start of a sequence, which becomes one U+FFFD (as browsers count them).
utf8_decode_at() {
    local s=$1 i=$2 lead need cp j low=128 high=191
    SEQ_LEN=1
    byte_value "${s:i:1}"
    lead=$BYTE
    if [ "$lead" -ge 194 ] && [ "$lead" -le 223 ]; then need=1 cp=$((lead & 31))
    elif [ "$lead" -ge 224 ] && [ "$lead" -le 239 ]; then need=2 cp=$((lead & 15))
    elif [ "$lead" -ge 240 ] && [ "$lead" -le 244 ]; then need=3 cp=$((lead & 7))
    else return 1
    fi
    # The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    case $lead in
        224) low=160 ;;
        237) high=159 ;;
        240) low=144 ;;
        244) high=143 ;;
    esac
    j=1
    while [ "$j" -le "$need" ]; do
        [ $((i + j)) -lt ${#s} ] || return 1
        byte_value "${s:i+j:1}"
        if [ "$BYTE" -lt "$low" ] || [ "$BYTE" -gt "$high" ]; then return 1; fi
        cp=$(((cp << 6) | (BYTE & 63)))
        low=128 high=191
        j=$((j + 1))
        SEQ_LEN=$j
    done
    CODEPOINT=$cp
    SEQ_LEN=$((need + 1))
}

# The one JSON encoder for text. Sets JSON to $1 as a JSON string: quotes, backslashes and
# control characters escaped, every character beyond ASCII as a \u escape, and each byte that is
# not part of valid UTF-8 as U+FFFD, so a record is always valid JSON in plain ASCII.
json_str() {
    local s=$1 i=0 n c escape
    case $s in
        *[!\ -~]* | *\"* | *\\*) ;;
        *)
            JSON="\"$s\""
            return
            ;;
    esac
    n=${#s}
    JSON='"'
    while [ "$i" -lt "$n" ]; do
        c=${s:i:1}
        case $c in
            \") JSON+='\"' ;;
            \\) JSON+="\\\\" ;;
            [\ -~]) JSON+=$c ;;
            *)
                byte_value "$c"
                if [ "$BYTE" -lt 32 ] || [ "$BYTE" -eq 127 ]; then
                    case $BYTE in
                        8) JSON+='\b' ;;
                        9) JSON+='\t' ;;
                        10) JSON+='\n' ;;
                        12) JSON+='\f' ;;
                        13) JSON+='\r' ;;
                        *)
                            printf -v escape '\\u%04x' "$BYTE"
                            JSON+=$escape
                            ;;
                    esac
                elif utf8_decode_at "$s" "$i"; then
                    json_append_codepoint "$CODEPOINT"
                    i=$((i + SEQ_LEN - 1))
                else
                    JSON+='\ufffd'
                    i=$((i + SEQ_LEN - 1))
                fi
                ;;
        esac
        i=$((i + 1))
    done
    JSON+='"'
}

# Prints one record: emit KEY TEXT ... -- KEY LITERAL ... ++ KEY TEXT ...
# Values are texts (through json_str) until "--", JSON literals (numbers, true, false, null)
# after it, texts again after "++". A literal that is not valid JSON is written as null.
emit() {
    local out='' sep='' literal=0 key value
    while [ $# -gt 0 ]; do
        case $1 in
            --) literal=1; shift; continue ;;
            ++) literal=0; shift; continue ;;
        esac
        key=$1
        value=${2-}
        shift
        [ $# -gt 0 ] && shift
        json_str "$key"
        out+="$sep$JSON:"
        if [ "$literal" = 1 ]; then
            if [[ $value =~ $LITERAL_RE ]]; then out+=$value; else out+=null; fi
        else
            json_str "$value"
            out+=$JSON
        fi
        sep=,
    done
    printf '{%s}\n' "$out"
}

# A record of the current subcommand, also written to the log:
# say STEP STATUS MSG [more emit arguments...]
say() {
    local step=$1 status=$2 msg=$3
    shift 3
    emit step "$step" status "$status" msg "$msg" "$@"
    log "$step: $status: $msg"
}

# Ends the run with an error record that tells the user what to do.
fail() {
    local code=${2:-1}
    say "${CURRENT_STEP:-$SUBCOMMAND}" error "$1"
    exit "$code"
}

# ---------------------------------------------------------------------------------------------
# Reading JSON (the engine's health answer)

JSON_TOKEN_RE='"([^"\\]|\\.)*"|-?[0-9][0-9.eE+-]*|true|false|null|[][{}:,]'

# Splits the JSON text $1 into TOKENS, one token a line from grep, so the time grows with the
# length of the text and not with its square. Returns 1 on a character that JSON does not allow:
# grep hands any such character out as a token of its own, which then fails the check.
json_tokens() {
    local listed
    TOKENS=() TOKENS_OF=
    listed=$(printf '%s\n' "$1" | grep -aoE "$JSON_TOKEN_RE|[^[:space:]]")
    if [ -z "$listed" ]; then
        TOKENS_OF=$1
        return 0
    fi
    if printf '%s\n' "$listed" | grep -aqvE "^($JSON_TOKEN_RE)\$"; then
        TOKENS=()
        return 1
    fi
    IFS=$'\n' read -r -d '' -a TOKENS <<<"$listed"
    TOKENS_OF=$1
    return 0
}

# Moves JSON_POS past the value that starts there.
json_skip_value() {
    local depth=0 count=${#TOKENS[@]}
    while ((JSON_POS < count)); do
        case ${TOKENS[JSON_POS++]} in
            '{' | '[') ((++depth)) ;;
            '}' | ']') ((--depth > 0)) || return 0 ;;
            *) ((depth > 0)) || return 0 ;;
        esac
    done
    return 1
}

# Decodes the inside of a JSON string into JSON_VALUE (UTF-8 bytes). The text is split at its
# backslashes once: each piece after the first starts with what a backslash escapes. A "\\"
# gives an empty piece, after which the next piece is plain text.
json_unescape() {
    local parts n i part rest out text=0 cp low
    # shellcheck disable=SC2141,SC1003 # the pieces are split at backslashes, as meant
    IFS='\' read -r -d '' -a parts < <(printf '%s.' "$1")
    n=${#parts[@]}
    parts[n - 1]=${parts[n - 1]%.}
    out=${parts[0]}
    for ((i = 1; i < n; i++)); do
        part=${parts[i]}
        if [ "$text" = 1 ]; then
            out+=$part
            text=0
            continue
        fi
        rest=${part:1}
        case ${part:0:1} in
            '')
                out+=\\
                text=1
                ;;
            \" | /) out+=${part:0:1} ;;
            b) out+=$'\b' ;;
            f) out+=$'\f' ;;
            n) out+=$'\n' ;;
            r) out+=$'\r' ;;
            t) out+=$'\t' ;;
            u)
                [[ ${rest:0:4} =~ $HEX4_RE ]] || return 1
                cp=$((16#${rest:0:4}))
                rest=${rest:4}
                if [ "$cp" -ge 55296 ] && [ "$cp" -le 56319 ] && [ -z "$rest" ] && [[ \\${parts[i + 1]:0:5} =~ $LOW_SURROGATE_RE ]]; then
                    i=$((i + 1))
                    low=$((16#${parts[i]:1:4}))
                    rest=${parts[i]:5}
                    cp=$((65536 + ((cp - 55296) << 10) + (low - 56320)))
                elif [ "$cp" -ge 55296 ] && [ "$cp" -le 57343 ] || [ "$cp" -eq 0 ]; then
                    cp=65533
                fi
                utf8_encode "$cp"
                out+=$UTF8
                ;;
            *) return 1 ;;
        esac
        out+=$rest
    done
    JSON_VALUE=$out
}

# Sets UTF8 to the UTF-8 bytes of code point $1.
utf8_encode() {
    local cp=$1 bytes=() octal format='' b
    if [ "$cp" -lt 128 ]; then bytes=("$cp")
    elif [ "$cp" -lt 2048 ]; then bytes=($((192 | (cp >> 6))) $((128 | (cp & 63))))
    elif [ "$cp" -lt 65536 ]; then bytes=($((224 | (cp >> 12))) $((128 | ((cp >> 6) & 63))) $((128 | (cp & 63))))
    else bytes=($((240 | (cp >> 18))) $((128 | ((cp >> 12) & 63))) $((128 | ((cp >> 6) & 63))) $((128 | (cp & 63))))
    fi
    for b in "${bytes[@]}"; do
        printf -v octal '%03o' "$b"
        format+="\\$octal"
    done
    # shellcheck disable=SC2059 # the format is built from octal escapes only
    printf -v UTF8 "$format"
}

# Finds a member of the JSON object in $1 by a path of member names ($2...). Sets JSON_KIND
# (string, number, true, false, null, object, array) and JSON_VALUE (the decoded text of a
# string, the literal otherwise). Returns 1 when the text is not JSON or the member is absent.
json_member() {
    local text=$1
    shift
    # The health answer is read for several members: it is split into tokens once.
    if [ -z "$text" ] || [ "$text" != "${TOKENS_OF-}" ]; then json_tokens "$text" || return 1; fi
    JSON_POS=0
    json_descend "$@"
}

# json_member on the value at JSON_POS of the text split last.
json_descend() {
    local key token found
    for key in "$@"; do
        [ "${TOKENS[JSON_POS]-}" = '{' ] || return 1
        JSON_POS=$((JSON_POS + 1))
        found=0
        while [ "$JSON_POS" -lt "${#TOKENS[@]}" ]; do
            token=${TOKENS[JSON_POS]}
            case $token in
                '}') return 1 ;;
                ,) JSON_POS=$((JSON_POS + 1)); continue ;;
            esac
            [ "${TOKENS[JSON_POS + 1]-}" = : ] || return 1
            JSON_POS=$((JSON_POS + 2))
            if [ "$token" = "\"$key\"" ]; then
                found=1
                break
            fi
            json_skip_value || return 1
        done
        [ "$found" = 1 ] || return 1
    done
    token=${TOKENS[JSON_POS]-}
    case $token in
        '{') JSON_KIND=object JSON_VALUE= ;;
        '[') JSON_KIND=array JSON_VALUE= ;;
        \"*)
            JSON_KIND=string
            json_unescape "${token:1:${#token}-2}" || return 1
            ;;
        true | false | null) JSON_KIND=$token JSON_VALUE=$token ;;
        '') return 1 ;;
        *)
            [[ $token =~ $LITERAL_RE ]] || return 1
            JSON_KIND=number JSON_VALUE=$token
            ;;
    esac
}

# ---------------------------------------------------------------------------------------------
# Places

# An XDG base folder: the variable when it holds an absolute path, else the default.
xdg_dir() {
    case $1 in
        /*) printf '%s' "$1" ;;
        *) printf '%s' "$2" ;;
    esac
}

set_places() {
    case ${HOME-} in
        /*) ;;
        *)
            HOME_OK=0
            return
            ;;
    esac
    HOME_OK=1
    CORV=${HOME%/}/.corvane
    LOGS=$CORV/logs
    # The engine in use: a symlink to its folder under engines/ (a folder of its own before
    # engines/ came). engine.previous names the one an unfinished switch replaces.
    ENGINE_DIR=$CORV/engine
    ENGINES=$CORV/engines
    ENGINE_PREVIOUS=$CORV/engine.previous
    MODELS=$CORV/models
    # An update fetches its new models here and puts them in place when the new engine starts;
    # the models they replace wait in models.old until then.
    MODELS_STAGE=$CORV/models.next
    MODELS_OLD=$CORV/models.old
    PYTHON_ENV=$CORV/python
    SETTINGS=$CORV/settings
    LOCK=$CORV/setup.lock
    PID_FILE=$CORV/engine.pid
    TMP_ROOT=$CORV/tmp
    CONFIG_HOME=$(xdg_dir "${XDG_CONFIG_HOME-}" "$HOME/.config")
    DATA_HOME=$(xdg_dir "${XDG_DATA_HOME-}" "$HOME/.local/share")
    CACHE_HOME=$(xdg_dir "${XDG_CACHE_HOME-}" "$HOME/.cache")
    SYSTEMD_UNIT_FILE=$CONFIG_HOME/systemd/user/$SYSTEMD_UNIT
    SYSTEMD_WANTS_LINK=$CONFIG_HOME/systemd/user/default.target.wants/$SYSTEMD_UNIT
    LAUNCH_AGENTS=$HOME/Library/LaunchAgents
    LAUNCHD_PLIST=$LAUNCH_AGENTS/$SERVICE_LABEL.plist
}

set_port() {
    ENGINE_PORT=${CORVANE_ENGINE_PORT:-$DEFAULT_PORT}
    if ! [[ $ENGINE_PORT =~ ^[0-9]{1,5}$ ]] || [ "$ENGINE_PORT" -lt 1 ] || [ "$ENGINE_PORT" -gt 65535 ]; then
        ENGINE_PORT_BAD=$ENGINE_PORT
        ENGINE_PORT=$DEFAULT_PORT
    fi
    ENGINE_URL=http://127.0.0.1:$ENGINE_PORT
}

require_home() {
    if [ "$HOME_OK" != 1 ]; then
        fail "HOME does not name a folder, so setup cannot find ~/.corvane. Start Corvane from your desktop session and try again."
    fi
    if [ -n "${ENGINE_PORT_BAD-}" ]; then
        fail "CORVANE_ENGINE_PORT is not a port number. Remove it from the environment and try again." 2
    fi
}

# ---------------------------------------------------------------------------------------------
# Log

# Sets STAMP to the UTC time as 2024-05-01T12:00:00Z without starting a program: the clock is
# read once at start and advanced with SECONDS.
utc_stamp() {
    local t=$((START_EPOCH + SECONDS)) z era doe yoe y doy mp d m
    z=$((t / 86400 + 719468))
    era=$((z / 146097))
    doe=$((z - era * 146097))
    yoe=$(((doe - doe / 1460 + doe / 36524 - doe / 146096) / 365))
    doy=$((doe - (365 * yoe + yoe / 4 - yoe / 100)))
    mp=$(((5 * doy + 2) / 153))
    d=$((doy - (153 * mp + 2) / 5 + 1))
    m=$((mp < 10 ? mp + 3 : mp - 9))
    y=$((yoe + era * 400 + (m <= 2 ? 1 : 0)))
    t=$((t % 86400))
    printf -v STAMP '%04d-%02d-%02dT%02d:%02d:%02dZ' "$y" "$m" "$d" $((t / 3600)) $((t / 60 % 60)) $((t % 60))
}

log() {
    # status runs every few seconds while the app shows the engine; it would drown the log.
    [ "${HOME_OK-0}" = 1 ] && [ "$SUBCOMMAND" != status ] || return 0
    # Removal on a clean machine must not leave a log folder behind.
    if [ ! -d "$LOGS" ]; then
        [ "$SUBCOMMAND" != uninstall ] && mkdir -p "$LOGS" 2>/dev/null || return 0
    fi
    utc_stamp
    printf '%s [%s] %s\n' "$STAMP" "$SUBCOMMAND" "$1" >>"$LOGS/node-setup.log" 2>/dev/null
}

# ---------------------------------------------------------------------------------------------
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
}

setting() { [ -f "$SETTINGS" ] && sed -n "s/^$1=//p" "$SETTINGS" | head -n 1; }

write_settings() {
    printf 'profile=%s\nservice=%s\n' "$1" "$2" >"$SETTINGS.tmp" && mv -f "$SETTINGS.tmp" "$SETTINGS"
}

# ---------------------------------------------------------------------------------------------
# Setup lock: a folder holding the pid of the install, update or removal that runs.

lock_pid() { cat "$LOCK/pid" 2>/dev/null; }

# True when another live setup holds the lock.
setup_running() {
    local pid
    [ -d "$LOCK" ] || return 1
    pid=$(lock_pid)
    if [ -z "$pid" ]; then
        # Just created and not yet signed, or left by a setup killed at that moment.
        [ -z "$(find "$LOCK" -maxdepth 0 -mmin +1 2>/dev/null)" ]
        return
    fi
    [ "$pid" != "$$" ] && process_matches "$pid" node-setup
}

# A lock left by a killed setup: stop the download it left behind and clear it.
clear_stale_lock() {
    local stale=$CORV/setup.lock.stale.$$ pid
    mv "$LOCK" "$stale" 2>/dev/null || return 0
    pid=$(cat "$stale/download.pid" 2>/dev/null)
    if process_matches "$pid" curl; then
        kill "$pid" 2>/dev/null
        log "stopped the download that an interrupted setup left running"
    fi
    rm -rf "$stale"
    log "cleared the lock of an interrupted setup"
}

# Takes the setup lock, or fails the run when another setup holds it. With "try", returns 1
# instead, for a caller that has its own answer to a busy lock.
acquire_lock() {
    local tries=0
    mkdir -p "$CORV" || fail "Could not create $CORV. Check that your home folder is writable, then try again."
    while ! mkdir "$LOCK" 2>/dev/null; do
        if setup_running || [ "$tries" -ge 3 ]; then
            [ "${1-}" = try ] && return 1
            fail "Another Corvane setup is still running. Wait for it to finish, then try again."
        fi
        clear_stale_lock
        tries=$((tries + 1))
    done
    echo $$ >"$LOCK/pid"
    LOCK_OWNED=1
}

refuse_while_setup_runs() {
    if setup_running; then
        fail "Another Corvane setup is still running. Wait for it to finish, then try again."
    fi
}

# shellcheck disable=SC2317 # the handlers below run from traps
stop_download() {
    if [ -n "$DOWNLOAD_PID" ]; then
        kill "$DOWNLOAD_PID" 2>/dev/null
        wait "$DOWNLOAD_PID" 2>/dev/null
        DOWNLOAD_PID=
    fi
}

# shellcheck disable=SC2317
on_exit() {
    stop_download
    if [ "$UPDATE_ROLLBACK" = 1 ]; then roll_back_update; fi
    if [ -n "$WORK_DIR" ]; then rm -rf "$WORK_DIR"; fi
    if [ "$LOCK_OWNED" = 1 ]; then rm -rf "$LOCK"; fi
}

# shellcheck disable=SC2317
on_cancel() {
    # An update that was cancelled half way is rolled back on the way out: a second signal must
    # not cut that short.
    if [ "$UPDATE_ROLLBACK" = 1 ]; then trap '' TERM INT HUP; else trap - TERM INT HUP; fi
    stop_download
    say "${CURRENT_STEP:-$SUBCOMMAND}" error "$CANCEL_MSG"
    exit 143
}

# ---------------------------------------------------------------------------------------------
# The engine archive and its manifest

ARCHIVE_DAMAGED="The engine archive is damaged or incomplete. Download Corvane again and install it over this copy, then try again."

manifest_value() { sed -n "s/^$2 //p" "$1" | head -n 1; }

this_platform() { printf '%s-%s' "$(printf '%s' "$OS_NAME" | tr '[:upper:]' '[:lower:]')" "$(uname -m)"; }

# Checks an archive without unpacking it: present, gzip intact, only plain files and folders
# under engine/ and sources/. Fails the run otherwise.
check_archive() {
    local archive=$1 names types name
    if [ -z "$archive" ] || [ ! -f "$archive" ]; then
        fail "The engine archive ${archive:-(none given)} is missing. Reinstall the Corvane app, then try again."
    fi
    [ -r "$archive" ] || fail "The engine archive $archive cannot be read. Reinstall the Corvane app, then try again."
    gzip -t "$archive" 2>/dev/null || fail "$ARCHIVE_DAMAGED"
    names=$(tar -tzf "$archive" 2>/dev/null) || fail "$ARCHIVE_DAMAGED"
    types=$(tar -tvzf "$archive" 2>/dev/null | cut -c1 | sort -u | tr -d '\n') || fail "$ARCHIVE_DAMAGED"
    case $types in *[!d-]*) fail "$ARCHIVE_DAMAGED" ;; esac
    while IFS= read -r name; do
        case $name in
            engine/* | sources/*) ;;
            *) fail "$ARCHIVE_DAMAGED" ;;
        esac
        case /$name/ in */../*) fail "$ARCHIVE_DAMAGED" ;; esac
    done <<EOF
$names
EOF
}

# The manifest inside an archive, printed.
archive_manifest() { tar -xzOf "$1" engine/manifest 2>/dev/null; }

# Reads the model list of profile $2 from manifest $1 into MODEL_ROLE, MODEL_FILE, MODEL_SIZE,
# MODEL_SHA and MODEL_SOURCE; MODELS_TOTAL is the sum of the sizes.
read_models() {
    local kind profile role file size sha source
    MODEL_ROLE=() MODEL_FILE=() MODEL_SIZE=() MODEL_SHA=() MODEL_SOURCE=()
    MODELS_TOTAL=0
    while read -r kind profile role file size sha source; do
        if [ "$kind" != model ] || [ "$profile" != "$2" ]; then continue; fi
        [[ $file =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || return 1
        [[ $size =~ ^[0-9]{1,15}$ ]] || return 1
        [[ $sha =~ ^[0-9a-f]{64}$ ]] || return 1
        case $source in
            https://* | file:///*) [[ $source =~ ^[a-z]+://[^[:space:]]+$ ]] || return 1 ;;
            */../* | ../* | */.. | /*) return 1 ;;
            *) [[ $source =~ ^[A-Za-z0-9][A-Za-z0-9._/-]*$ ]] || return 1 ;;
        esac
        MODEL_ROLE[${#MODEL_ROLE[@]}]=$role
        MODEL_FILE[${#MODEL_FILE[@]}]=$file
        MODEL_SIZE[${#MODEL_SIZE[@]}]=$size
        MODEL_SHA[${#MODEL_SHA[@]}]=$sha
        MODEL_SOURCE[${#MODEL_SOURCE[@]}]=$source
        MODELS_TOTAL=$((MODELS_TOTAL + size))
    done <"$1"
}

# The file of the model with role $2 in profile $3 of manifest $1.
model_for_role() {
    awk -v p="$3" -v r="$2" '$1 == "model" && $2 == p && $3 == r { print $4; exit }' "$1" 2>/dev/null
}

# A full disk. What the run is for ("install" or "update") names it in the error, and says when
# it is tried again.
SPACE_FOR=install
SPACE_RETRY="run the setup again"

# Fails the run with the error of a full disk: $1 bytes are needed.
fail_no_space() {
    fail "There is not enough free disk space for the $SPACE_FOR ($((($1 + 999999) / 1000000)) MB needed). Free up space, then $SPACE_RETRY."
}

# Fails the run with $1, or with the error of a full disk when less than a megabyte is free.
fail_for_space() {
    local free
    free=$(free_bytes "$CORV")
    if [ -n "$free" ] && [ "$free" -lt 1000000 ]; then fail_no_space 1000000; fi
    fail "$1"
}

# The bytes that an archive's files take once unpacked, with a block's slack for each.
unpacked_bytes() { tar -tvzf "$1" 2>/dev/null | awk '{ n += $3 + 4096 } END { printf "%.0f", n }'; }

# Unpacks a checked archive into $2 and verifies its manifest and engine program. A disk too
# small for it fails the run before anything is unpacked, or, when it fills meanwhile, once the
# part that was unpacked is gone again.
unpack_archive() {
    local archive=$1 into=$2 manifest version platform binary size sha need free
    need=$(unpacked_bytes "$archive")
    free=$(free_bytes "$(dirname "$into")")
    if [ -n "$free" ] && [ "${need:-0}" -gt "$free" ]; then fail_no_space "$need"; fi
    mkdir -p "$into" || fail_for_space "Could not create $into. Check that your home folder is writable, then try again."
    if ! tar -xzmf "$archive" -C "$into" --no-same-owner 2>"$into.err"; then
        rm -rf "$into"
        if grep -q 'No space left' "$into.err"; then fail_no_space "$need"; fi
        fail_for_space "Could not unpack the engine. Free up disk space, then try again."
    fi
    rm -f "$into.err"
    manifest=$into/engine/manifest
    if [ ! -f "$manifest" ] || [ "$(manifest_value "$manifest" format)" != 1 ]; then fail "$ARCHIVE_DAMAGED"; fi
    version=$(manifest_value "$manifest" version)
    [[ $version =~ ^[A-Za-z0-9][A-Za-z0-9.+_-]*$ ]] || fail "$ARCHIVE_DAMAGED"
    platform=$(manifest_value "$manifest" platform)
    if [ "$platform" != "$(this_platform)" ]; then
        fail "This engine is built for $platform, but this computer is $(this_platform). Download the Corvane app for this computer."
    fi
    read -r binary size sha <<EOF
$(manifest_value "$manifest" binary)
EOF
    if [ "$binary" != "bin/$ENGINE_PROGRAM" ] || [ ! -f "$into/engine/$binary" ]; then fail "$ARCHIVE_DAMAGED"; fi
    if [ "$(file_size "$into/engine/$binary")" != "$size" ] || [ "$(sha256_of "$into/engine/$binary")" != "$sha" ]; then
        fail "$ARCHIVE_DAMAGED"
    fi
    chmod 755 "$into/engine/$binary"
    UNPACKED_VERSION=$version
}

# The packages that hold a library the engine links to, on Debian and Fedora; by the name of the
# library up to ".so".
engine_library_package() {
    case $1 in
        libcpp-httplib) echo "Debian: libcpp-httplib${2#.so.}, Fedora: cpp-httplib" ;;
        libssl | libcrypto) echo "Debian: libssl3, Fedora: openssl-libs" ;;
        libz) echo "Debian: zlib1g, Fedora: zlib" ;;
        libbrotlidec | libbrotlienc | libbrotlicommon) echo "Debian: libbrotli1, Fedora: libbrotli" ;;
        libstdc++) echo "Debian: libstdc++6, Fedora: libstdc++" ;;
        libgcc_s) echo "Debian: libgcc-s1, Fedora: libgcc" ;;
        libsodium) echo "Debian: libsodium23, Fedora: libsodium" ;;
        *) echo "its package: apt-file search $1$2 finds it on Debian, dnf provides '*/$1$2' on Fedora" ;;
    esac
}

# The libraries that engine program $1 needs and this computer lacks, each with its package,
# joined by "; ". Empty when all are there, and where ldd cannot tell (macOS, or no ldd).
engine_missing_libraries() {
    local library out=''
    is_linux && command -v ldd >/dev/null 2>&1 || return 0
    for library in $(ldd "$1" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p' | sort -u); do
        out+="${out:+; }$library ($(engine_library_package "${library%%.so*}" ".so${library#*.so}"))"
    done
    printf '%s' "$out"
}

# The error text for an engine that cannot start here for want of libraries ($1, as above).
missing_libraries_text() {
    printf 'The engine cannot start on this computer: it needs %s. Install what is missing, then try again.' "$1"
}

# Fails the run before anything is installed when engine program $1 cannot start here.
check_engine_libraries() {
    local missing
    missing=$(engine_missing_libraries "$1")
    [ -z "$missing" ] || fail "$(missing_libraries_text "$missing")"
}

installed_version() { [ -f "$ENGINE_DIR/manifest" ] && manifest_value "$ENGINE_DIR/manifest" version; }

# Installed by this script, and the install reached its end.
engine_installed() {
    [ -f "$ENGINE_DIR/manifest" ] && [ -x "$ENGINE_DIR/bin/$ENGINE_PROGRAM" ] && [ -n "$(setting profile)" ]
}

# ---------------------------------------------------------------------------------------------
# Engine folders: each engine in a folder of its own under engines/, and ~/.corvane/engine a
# symlink to the one in use, switched in one rename. The path that the service starts holds a
# whole engine at every instant. While a switch is not finished, engine.previous names the engine
# it replaces: a run cut short leaves it behind, and the next run (or the next start of the
# unit, through "repair") goes back to that engine and its models.

# Writes files and folders to disk before a rename makes them count: GNU sync fsyncs each path it
# is given; elsewhere, everything.
flush() {
    if is_linux && sync -- "$@" 2>/dev/null; then return 0; fi
    sync
}

flush_tree() {
    if is_linux && find "$1" ! -type l -exec sync -- {} + 2>/dev/null; then return 0; fi
    sync
}

# Renames $1 to $2 in one step; a symlink at $2 is replaced, not followed into its folder.
rename_over() {
    if is_linux; then mv -T -f -- "$1" "$2"; else mv -h -f -- "$1" "$2"; fi
}

# Points the symlink $1 at $2 (a name under ~/.corvane) in one rename, and writes that to disk.
point_link() {
    local temporary=$CORV/.link.$$
    rm -f "$temporary"
    if ! { ln -s "$2" "$temporary" && rename_over "$temporary" "$1"; }; then
        rm -f "$temporary"
        return 1
    fi
    flush "$CORV"
}

# Only names of this script's making are followed: engines/ and one plain name.
engine_name_ok() { [[ $1 =~ ^engines/[A-Za-z0-9][A-Za-z0-9.+_-]*$ ]]; }

# A name under engines/ that nothing uses yet, for version $1.
free_engine_name() {
    local name=${1:-unknown} n=1
    [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9.+_-]*$ ]] || name=unknown
    while [ -e "$ENGINES/$name" ] || [ -L "$ENGINES/$name" ]; do
        n=$((n + 1))
        name=${1:-unknown}.$n
    done
    printf 'engines/%s' "$name"
}

# An engine folder with its manifest and the program that manifest lists, byte for byte.
engine_whole() {
    local dir=$1 binary size sha
    [ -f "$dir/manifest" ] && [ "$(manifest_value "$dir/manifest" format)" = 1 ] || return 1
    read -r binary size sha <<EOF
$(manifest_value "$dir/manifest" binary)
EOF
    [ "$binary" = "bin/$ENGINE_PROGRAM" ] && [ -x "$dir/$binary" ] || return 1
    [ "$(file_size "$dir/$binary")" = "$size" ] && [ "$(sha256_of "$dir/$binary")" = "$sha" ]
}

# Moves the unpacked engine $1 into a folder of its own under engines/, written to disk. Sets
# NEW_ENGINE to its name under ~/.corvane.
stage_engine() {
    mkdir -p "$ENGINES" || return 1
    NEW_ENGINE=$(free_engine_name "$UNPACKED_VERSION")
    mv "$1" "$CORV/$NEW_ENGINE" || return 1
    flush_tree "$CORV/$NEW_ENGINE"
    flush "$ENGINES"
}

# Puts engine folder $1 (a name under ~/.corvane) in use. Until finish_switch, engine.previous
# names the engine it replaces. An engine in a folder of its own at the path (from before
# engines/) first moves under engines/; engine.previous names its new place before it moves.
switch_engine() {
    local new=$1 previous=
    if [ -L "$ENGINE_DIR" ]; then
        previous=$(readlink "$ENGINE_DIR")
        engine_name_ok "$previous" || previous=
    elif [ -d "$ENGINE_DIR" ]; then
        mkdir -p "$ENGINES" || return 1
        previous=$(free_engine_name "$(installed_version)")
    fi
    if [ -n "$previous" ]; then point_link "$ENGINE_PREVIOUS" "$previous" || return 1; fi
    if [ -d "$ENGINE_DIR" ] && [ ! -L "$ENGINE_DIR" ]; then
        mv "$ENGINE_DIR" "$CORV/$previous" || return 1
        flush "$CORV" "$ENGINES"
    fi
    point_link "$ENGINE_DIR" "$new"
}

# The switch stands: the engine it replaced goes.
finish_switch() {
    [ -L "$ENGINE_PREVIOUS" ] || return 0
    rm -f "$ENGINE_PREVIOUS"
    flush "$CORV"
    remove_unused_engines
}

# Goes back to the engine that engine.previous names. When that name is no folder, the switch was
# cut before the old engine left the path, where it still is.
undo_switch() {
    local previous
    [ -L "$ENGINE_PREVIOUS" ] || return 0
    previous=$(readlink "$ENGINE_PREVIOUS")
    if engine_name_ok "$previous" && [ -d "$CORV/$previous" ]; then
        point_link "$ENGINE_DIR" "$previous" || return 1
    fi
    rm -f "$ENGINE_PREVIOUS"
    flush "$CORV"
    remove_unused_engines
}

# Engine folders that neither the engine path nor engine.previous names, and the links and
# folders that an older version of this script left in the middle of a swap.
remove_unused_engines() {
    local folder current previous
    current=$(readlink "$ENGINE_DIR" 2>/dev/null)
    previous=$(readlink "$ENGINE_PREVIOUS" 2>/dev/null)
    for folder in "$ENGINES"/*; do
        [ -e "$folder" ] || [ -L "$folder" ] || continue
        case engines/${folder##*/} in "$current" | "$previous") continue ;; esac
        rm -rf "$folder"
    done
    rm -f "$CORV"/.link.*
    if [ -f "$ENGINE_DIR/manifest" ]; then rm -rf "$ENGINE_DIR.old" "$ENGINE_DIR.new"; fi
}

# Makes whole what a run cut short left; runs under the setup lock, before anything else. An
# unfinished switch goes back, with the models it replaced. An engine path left empty (by an older
# version of this script, cut between its two moves) takes a whole engine from engine.old,
# engine.new or engines/. Sets REPAIRED to what it did, if anything.
repair_engine() {
    local candidate name
    REPAIRED=
    if [ -L "$ENGINE_PREVIOUS" ]; then
        log "an engine switch was cut short; going back to the engine before it"
        undo_switch || return 1
        PLACED_MODELS=()
        restore_replaced_models || log "some models of the old engine are still in $MODELS_OLD"
        REPAIRED="An engine update that was cut short was undone; the engine before it is back"
    fi
    if [ ! -f "$ENGINE_DIR/manifest" ]; then
        for candidate in "$ENGINE_DIR.old" "$ENGINE_DIR.new" "$ENGINES"/*; do
            if [ ! -d "$candidate" ] || [ -L "$candidate" ] || ! engine_whole "$candidate"; then continue; fi
            case $candidate in
                "$ENGINES"/*) name=engines/${candidate##*/} ;;
                *)
                    mkdir -p "$ENGINES" || return 1
                    name=$(free_engine_name "$(manifest_value "$candidate/manifest" version)")
                    mv "$candidate" "$CORV/$name" || return 1
                    ;;
            esac
            if [ -d "$ENGINE_DIR" ] && [ ! -L "$ENGINE_DIR" ]; then rm -rf "$ENGINE_DIR"; fi
            point_link "$ENGINE_DIR" "$name" || return 1
            log "put the whole engine from $candidate back in place"
            REPAIRED="The engine that an interrupted update left behind is back in place"
            break
        done
    fi
    remove_unused_engines
}

# Something of an engine is here, but no whole one at the engine's path.
engine_remains() {
    [ -e "$ENGINE_DIR" ] || [ -L "$ENGINE_DIR" ] || [ -e "$ENGINE_DIR.old" ] || [ -e "$ENGINE_DIR.new" ] ||
        [ -n "$(ls -A "$ENGINES" 2>/dev/null)" ]
}

# Whether a cut run left something to repair, asked without starting a program. Engine folders
# that nothing names wait for the next install or update.
repair_needed() {
    [ -L "$ENGINE_PREVIOUS" ] || [ -e "$ENGINE_DIR.old" ] || [ -e "$ENGINE_DIR.new" ] ||
        { [ ! -f "$ENGINE_DIR/manifest" ] && engine_remains; }
}

# Repairs what a cut run left, unless another setup runs (it is in the middle of its own work).
# For runs that take no lock of their own.
repair_when_idle() {
    [ -d "$CORV" ] && repair_needed || return 0
    acquire_lock try || return 0
    repair_engine || log "could not repair the engine folders"
    rm -rf "$LOCK"
    LOCK_OWNED=0
}

# ---------------------------------------------------------------------------------------------
# Engine health

# Whether another user's program listens where a connection to the engine's port goes. Any user
# may listen on a free loopback port; what such a program answers is not this user's engine.
# Linux only: the owner column of the kernel's TCP tables.
port_held_by_other_user() {
    is_linux || return 1
    local port_hex
    port_hex=$(printf '%04X' "$ENGINE_PORT")
    # Listening (0A) on the port, bound to 127.0.0.1 or to a wildcard that takes it, IPv4 or IPv6
    # (the tables print addresses as 32-bit words in the machine's byte order).
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v port="$port_hex" -v me="$(id -u)" '
        BEGIN {
            z = "00000000"
            takes["0100007F"]; takes[z]; takes[z z z z]
            takes[z z "FFFF0000" "0100007F"]; takes[z z "FFFF0000" z]
        }
        $4 == "0A" && split($2, at, ":") == 2 && at[2] == port && (at[1] in takes) && $8 != me { found = 1 }
        END { exit !found }'
}

# Asks the engine's health endpoint. Sets HEALTH to the body and returns 0 when it answered
# below 400; HEALTH_CURL is curl's exit status (7: nothing listens), or "foreign" when another
# user's program holds the port (it is not asked).
engine_health() {
    HEALTH=
    if port_held_by_other_user; then
        HEALTH_CURL=foreign
        return 1
    fi
    HEALTH=$(curl --silent --fail --max-time "${1:-3}" --max-filesize 65536 "$ENGINE_URL/api/health" 2>/dev/null)
    HEALTH_CURL=$?
    [ "$HEALTH_CURL" = 0 ] && json_tokens "$HEALTH" && [ "${TOKENS[0]-}" = '{' ]
}

# After engine_health: the job the engine is working on, if any.
read_current_job() {
    local job
    CURRENT_TOOL='' CURRENT_PROGRESS=''
    json_member "$HEALTH" current || return 1
    case $JSON_KIND in null) return 1 ;; esac
    CURRENT_TOOL=working
    job=$JSON_POS
    if json_descend tool && [ "$JSON_KIND" = string ]; then CURRENT_TOOL=$JSON_VALUE; fi
    JSON_POS=$job
    if json_descend progress && [ "$JSON_KIND" = number ]; then CURRENT_PROGRESS=$JSON_VALUE; fi
    return 0
}

# Waits up to 20 s for the engine to answer. A background process that has ended (it could not
# listen, say) fails at once, also when some other program answers on the port.
wait_for_engine() {
    local waited=0 kind pid
    kind=$(service_kind)
    pid=$(cat "$PID_FILE" 2>/dev/null)
    while [ "$waited" -lt 80 ]; do
        # Just started, the process may not show the engine's name yet: only its end counts.
        if [ "$kind" = process ] && ! kill -0 "$pid" 2>/dev/null; then
            log "the engine ended at start: $(tail -n 3 "$LOGS/engine.log" 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        if engine_health 2; then
            [ "$kind" != process ] && return 0
            sleep 0.2
            process_matches "$pid" "$ENGINE_PROGRAM"
            return
        fi
        sleep 0.25
        waited=$((waited + 1))
    done
    return 1
}

# Something answers on the port that this script did not install.
developer_install() {
    DEVELOPER_INSTALL=
    if [ ! -f "$ENGINE_DIR/manifest" ] && engine_health 2; then
        DEVELOPER_INSTALL="a developer setup answering on 127.0.0.1:$ENGINE_PORT"
        return 0
    fi
    return 1
}

# ---------------------------------------------------------------------------------------------
# The service that keeps the engine running

# A user manager answers show-environment with its environment; in a chroot systemctl says
# "Running in chroot, ignoring command" on standard error and succeeds with nothing to show.
systemd_usable() {
    is_linux && command -v systemctl >/dev/null 2>&1 &&
        [ -n "$(systemctl --user show-environment 2>/dev/null)" ]
}

# launchd on macOS, systemd --user on Linux when a user manager runs, else a background process.
detect_service_kind() {
    if [ "${CORVANE_SERVICE_MANAGER-}" = process ]; then echo process
    elif is_mac; then echo launchd
    elif systemd_usable && systemd_can_name "$CORV"; then echo systemd
    else echo process
    fi
}

service_kind() {
    local kind
    kind=$(setting service)
    case $kind in launchd | systemd | process) echo "$kind" ;; *) detect_service_kind ;; esac
}

xml_escape() {
    local s=${1//&/&amp;}
    s=${s//</&lt;}
    printf '%s' "${s//>/&gt;}"
}

write_launchd_plist() {
    mkdir -p "$LAUNCH_AGENTS" || return 1
    cat >"$LAUNCHD_PLIST" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>$SERVICE_LABEL</string>
  <key>ProgramArguments</key><array><string>$(xml_escape "$ENGINE_DIR/bin/$ENGINE_PROGRAM")</string></array>
  <key>EnvironmentVariables</key><dict>
    <key>HOME</key><string>$(xml_escape "$HOME")</string>
    <key>CORVANE_ENGINE_PORT</key><string>$ENGINE_PORT</string>
  </dict>
  <key>WorkingDirectory</key><string>$(xml_escape "$CORV")</string>
  <key>RunAtLoad</key><true/>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>ProcessType</key><string>Background</string>
  <key>Nice</key><integer>19</integer>
  <key>LowPriorityIO</key><true/>
  <key>StandardOutPath</key><string>$(xml_escape "$LOGS/engine.log")</string>
  <key>StandardErrorPath</key><string>$(xml_escape "$LOGS/engine.log")</string>
</dict>
</plist>
EOF
}

# Each setting of a unit reads its value its own way, and all of them expand "%" specifiers.
# An argument in ExecStart=: double quotes and backslash escapes are undone, "$" expands variables.
systemd_quote() {
    local s=${1//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//%/%%}
    printf '"%s"' "${s//\$/\$\$}"
}

# An Environment= assignment: quoted like an ExecStart= word, but "$" means nothing there.
systemd_quote_env() {
    local s=${1//\\/\\\\}
    s=${s//\"/\\\"}
    printf '"%s"' "${s//%/%%}"
}

# The program of ExecStart=. systemd expands no variables in its path and refuses one with a quote
# or a backslash; such a path goes to env(1) as an argument instead.
systemd_exec_start() {
    case $1 in
        *[\"\'\\]*) printf '/usr/bin/env %s' "$(systemd_quote "$1")" ;;
        *) printf '"%s"' "${1//%/%%}" ;;
    esac
}

# A path setting (WorkingDirectory=, StandardOutput=append:) takes the rest of the line as the
# path: quotes would become part of it, blanks are fine.
systemd_path() { printf '%s' "${1//%/%%}"; }

# systemd reads a unit as UTF-8 lines: a path with a control character or bytes that are not
# UTF-8 cannot be written into one.
systemd_can_name() {
    case $1 in *[[:cntrl:]]*) return 1 ;; esac
    printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

# The engine log is appended to for as long as the engine is installed: at each start of the
# engine a log above 10 MiB becomes engine.log.1 (replacing the one before), and the engine
# starts a new one. The app reads the newest lines from engine.log.
ENGINE_LOG_LIMIT=10485760
# shellcheck disable=SC2016 # a script of its own, with its own "$1"
ROTATE_LOG_SH='size=$(wc -c <"$1" 2>/dev/null | tr -d " ") && [ "$size" -gt '$ENGINE_LOG_LIMIT' ] && mv -f "$1" "$1.1"; exit 0'

rotate_engine_log() { sh -c "$ROTATE_LOG_SH" sh "$LOGS/engine.log"; }

write_systemd_unit() {
    local corv engine_log script repair=
    # systemd wants normalized paths: no "..", no doubled slashes.
    corv=$(cd "$CORV" && pwd -P) || return 1
    engine_log=$(systemd_path "$corv/logs/engine.log")
    # Each start first makes whole what an update cut short left (this script's "repair"); the
    # engine starts all the same when the script is gone.
    script=$(cd "$(dirname "$0")" && pwd -P)/${0##*/}
    if [ -f "$script" ] && systemd_can_name "$script"; then
        repair="ExecStartPre=-/bin/bash $(systemd_quote "$script") repair"
    fi
    mkdir -p "$(dirname "$SYSTEMD_UNIT_FILE")" || return 1
    cat >"$SYSTEMD_UNIT_FILE" <<EOF
[Unit]
Description=Corvane engine
# An engine that keeps dying is left stopped after five tries in a minute; Start and Repair
# in Corvane clear the count.
StartLimitIntervalSec=60
StartLimitBurst=5

[Service]
ExecStart=$(systemd_exec_start "$corv/engine/bin/$ENGINE_PROGRAM")
WorkingDirectory=$(systemd_path "$corv")
Environment=$(systemd_quote_env "HOME=$HOME") CORVANE_ENGINE_PORT=$ENGINE_PORT
StandardOutput=append:$engine_log
StandardError=append:$engine_log
# Each start, also one at login or after a crash, first moves a large log aside.
ExecStartPre=-/bin/sh -c $(systemd_quote "$ROTATE_LOG_SH") sh $(systemd_quote "$corv/logs/engine.log")
$repair
Restart=on-failure
RestartSec=1
# A guest on the user's computer: the user's own programs come first for the processor and disk.
Nice=19
CPUWeight=idle
IOSchedulingClass=idle

[Install]
WantedBy=default.target
EOF
}

launchd_target() { printf 'gui/%s/%s' "$(id -u)" "$SERVICE_LABEL"; }

# Closes every descriptor above 2, so a long-lived engine holds no pipe of whoever ran setup
# (the app's, a test runner's) open.
close_inherited_fds() {
    local fd
    for fd in /dev/fd/*; do
        fd=${fd##*/}
        case $fd in
            0 | 1 | 2 | *[!0-9]*) ;;
            *) eval "exec $fd>&-" 2>/dev/null ;;
        esac
    done
}

# The engine at the lowest processor and disk priority, with the tools this computer has.
low_priority_prefix() {
    LOW_PRIORITY=()
    if command -v nice >/dev/null 2>&1; then LOW_PRIORITY+=(nice -n 19); fi
    if is_linux && command -v ionice >/dev/null 2>&1; then LOW_PRIORITY+=(ionice -c 3 -t); fi
}

# Makes the service start at login. A failure leaves the engine running now, and says so.
enable_systemd_unit() {
    local error
    error=$(systemctl --user enable "$SYSTEMD_UNIT" 2>&1 >/dev/null) && return 0
    log "systemctl --user enable $SYSTEMD_UNIT failed: $error"
    say "${CURRENT_STEP:-$SUBCOMMAND}" warn "The engine could not be set to start when you log in (systemctl --user enable failed; the setup log says why). Until that is fixed, start it from Corvane after you log in."
}

start_service() {
    local pid
    case $(service_kind) in
        launchd)
            mkdir -p "$LOGS"
            rotate_engine_log
            write_launchd_plist || return 1
            launchctl enable "$(launchd_target)" 2>/dev/null
            launchctl bootstrap "gui/$(id -u)" "$LAUNCHD_PLIST" 2>/dev/null
            launchctl kickstart "$(launchd_target)" >/dev/null 2>&1
            ;;
        systemd)
            mkdir -p "$LOGS"
            write_systemd_unit || return 1
            systemctl --user daemon-reload 2>/dev/null
            # An engine that kept dying hit the start limit; a start from here tries again.
            systemctl --user reset-failed "$SYSTEMD_UNIT" >/dev/null 2>&1
            enable_systemd_unit
            systemctl --user start "$SYSTEMD_UNIT" >/dev/null 2>&1 || return 1
            ;;
        process)
            pid=$(cat "$PID_FILE" 2>/dev/null)
            process_matches "$pid" "$ENGINE_PROGRAM" && return 0
            mkdir -p "$LOGS"
            rotate_engine_log
            low_priority_prefix
            # Job control gives the engine a process group of its own, so cancelling this
            # script does not take the engine with it; no descriptor of ours stays open in it.
            set -m
            (
                close_inherited_fds
                cd "$CORV" && CORVANE_ENGINE_PORT=$ENGINE_PORT exec "${LOW_PRIORITY[@]}" "$ENGINE_DIR/bin/$ENGINE_PROGRAM"
            ) </dev/null >>"$LOGS/engine.log" 2>&1 &
            pid=$!
            set +m
            echo "$pid" >"$PID_FILE"
            ;;
    esac
}

stop_process_engine() {
    local pid waited=0
    pid=$(cat "$PID_FILE" 2>/dev/null)
    if process_matches "$pid" "$ENGINE_PROGRAM"; then
        kill -TERM "$pid" 2>/dev/null
        while process_matches "$pid" "$ENGINE_PROGRAM" && [ "$waited" -lt 100 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if process_matches "$pid" "$ENGINE_PROGRAM"; then
            log "the engine did not stop within 10 s; killing it"
            kill -KILL "$pid" 2>/dev/null
        fi
    fi
    rm -f "$PID_FILE"
}

# Stops the engine whichever way it runs; a stop that finds nothing running is fine.
stop_service() {
    if is_mac && [ -f "$LAUNCHD_PLIST" ]; then
        launchctl bootout "$(launchd_target)" 2>/dev/null
        launchctl disable "$(launchd_target)" 2>/dev/null
    fi
    if [ -f "$SYSTEMD_UNIT_FILE" ] && systemd_usable; then
        systemctl --user stop "$SYSTEMD_UNIT" >/dev/null 2>&1
        systemctl --user disable "$SYSTEMD_UNIT" >/dev/null 2>&1
    fi
    stop_process_engine
}

# Stops the engine for an update and leaves it set to start at login as it was.
halt_service() {
    if is_mac && [ -f "$LAUNCHD_PLIST" ]; then launchctl bootout "$(launchd_target)" 2>/dev/null; fi
    if [ -f "$SYSTEMD_UNIT_FILE" ] && systemd_usable; then systemctl --user stop "$SYSTEMD_UNIT" >/dev/null 2>&1; fi
    stop_process_engine
}

# Sets ENGINE_WAS_RUNNING to true when the service manager runs the engine, or is about to
# start it again after it ended; for the background process, when the process of the pid file
# is the engine.
read_service_state() {
    ENGINE_WAS_RUNNING=false
    case $(service_kind) in
        launchd)
            if [ -f "$LAUNCHD_PLIST" ] && launchctl print "$(launchd_target)" >/dev/null 2>&1; then ENGINE_WAS_RUNNING=true; fi
            ;;
        systemd)
            [ -f "$SYSTEMD_UNIT_FILE" ] && systemd_usable || return 0
            case $(systemctl --user is-active "$SYSTEMD_UNIT" 2>/dev/null) in
                active | activating | reloading) ENGINE_WAS_RUNNING=true ;;
            esac
            ;;
    esac
    # A background process may run beside any kind, from before the service was set up.
    if process_matches "$(cat "$PID_FILE" 2>/dev/null)" "$ENGINE_PROGRAM"; then ENGINE_WAS_RUNNING=true; fi
}

# A unit that stays stopped through an update still gets the unit of this script's version, for
# its next start at login.
refresh_service() {
    if [ "$(service_kind)" = systemd ] && [ -f "$SYSTEMD_UNIT_FILE" ] && systemd_usable; then
        write_systemd_unit && systemctl --user daemon-reload 2>/dev/null
    fi
}

# The processor limit that Corvane's menu keeps beside the unit, and the manager's own copy of
# it from run time (gone at logout anyway); a folder left empty goes too, the user's own drop-ins
# stay.
remove_processor_limit() {
    local folder
    for folder in "$CONFIG_HOME/systemd/user/$SYSTEMD_UNIT.d" "$CONFIG_HOME/systemd/user.control/$SYSTEMD_UNIT.d" \
        ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR/systemd/user.control/$SYSTEMD_UNIT.d"}; do
        rm -f "$folder/10-processor-limit.conf" "$folder/10-processor-limit.conf.new" "$folder/50-CPUQuota.conf"
        rmdir "$folder" 2>/dev/null
    done
}

remove_service() {
    stop_service
    rm -f "$LAUNCHD_PLIST"
    remove_processor_limit
    # The enable link goes too, also when no manager runs now to disable the unit.
    if [ -e "$SYSTEMD_UNIT_FILE" ] || [ -L "$SYSTEMD_WANTS_LINK" ]; then
        rm -f "$SYSTEMD_UNIT_FILE" "$SYSTEMD_WANTS_LINK"
        if systemd_usable; then
            systemctl --user daemon-reload 2>/dev/null
            # A unit that had failed stays listed until its failure is forgotten.
            systemctl --user reset-failed "$SYSTEMD_UNIT" >/dev/null 2>&1
        fi
    fi
}

engine_running() { engine_health 2; }

# ---------------------------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------------------------
# check

check_row() {
    say "$1" "$2" "$4" label "$3"
    if [ "$2" = error ]; then BLOCKING=true; fi
}

check_os() {
    local name version major
    if is_mac; then
        version=$(sw_vers -productVersion 2>/dev/null)
        major=${version%%.*}
        if [ "${major:-0}" -ge 14 ] 2>/dev/null; then
            check_row os "done" "Operating system" "macOS $version"
        else
            check_row os error "Operating system" "macOS $version is too old: the engine needs macOS 14 or later. Update macOS, then check again."
        fi
    elif is_linux; then
        name=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release 2>/dev/null | tr -d '"')
        check_row os "done" "Operating system" "${name:-Linux}, kernel $(uname -r)"
    else
        check_row os error "Operating system" "$(uname -s) is not supported: the engine runs on macOS and Linux."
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
            check_row cpu error "Processor" "${model:-$arch}: the engine needs a Mac with Apple silicon."
        fi
    else
        model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
        case $arch in
            x86_64 | aarch64) check_row cpu "done" "Processor" "${model:-$arch} ($arch)" ;;
            *) check_row cpu error "Processor" "$arch is not supported: the engine needs x86-64 or ARM64." ;;
        esac
    fi
}

check_memory() {
    local need=${REQUIRE_RAM:-16}
    if [ "$RAM_GB" -ge "$need" ]; then
        check_row memory "done" "Memory" "$RAM_GB GB"
    else
        check_row memory error "Memory" "$RAM_GB GB: the engine needs at least $need GB of memory."
    fi
}

check_disk() {
    local need=${REQUIRE_DISK:-12}
    if awk -v f="$FREE_GB" -v n="$need" 'BEGIN { exit !(f >= n) }'; then
        check_row disk "done" "Free disk space" "$FREE_GB GB free"
    else
        check_row disk error "Free disk space" "$FREE_GB GB free: the engine and its models need $need GB. Free up space, then check again."
    fi
}

check_tools() {
    local missing
    missing=$(missing_tools)
    if [ -z "$missing" ]; then
        check_row tools "done" "Tools" "curl, tar, gzip and the other tools setup uses are present"
    elif is_mac; then
        check_row tools error "Tools" "Missing: $missing. Install the Xcode command line tools (xcode-select --install), then check again."
    else
        check_row tools error "Tools" "Missing: $missing. Install them with your package manager (for example: sudo apt-get install $missing), then check again."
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

check_port() {
    if engine_health 2; then
        if [ -f "$ENGINE_DIR/manifest" ]; then
            check_row port "done" "Engine port" "The Corvane engine answers on 127.0.0.1:$ENGINE_PORT"
        else
            check_row port "done" "Engine port" "An engine from a developer setup answers on 127.0.0.1:$ENGINE_PORT"
        fi
    elif [ "$HEALTH_CURL" = foreign ]; then
        check_row port error "Engine port" "Another user's program is using port $ENGINE_PORT. Corvane sends it nothing; that user has to quit it before this computer can run the engine."
    elif [ "$HEALTH_CURL" = 7 ]; then
        check_row port "done" "Engine port" "Port $ENGINE_PORT is free"
    elif [ "$HEALTH_CURL" = 28 ]; then
        check_row port warn "Engine port" "Something on port $ENGINE_PORT does not answer in time. If setup fails, quit the program that uses this port."
    else
        check_row port error "Engine port" "Port $ENGINE_PORT is used by another program. Quit that program, then check again."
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
        check_row engine error "Engine" "$(missing_libraries_text "$missing")"
    elif [ "$platform" = "$(this_platform)" ]; then
        check_row engine "done" "Engine" "Version $(printf '%s\n' "$manifest" | sed -n 's/^version //p' | head -n 1) for $platform"
    else
        check_row engine error "Engine" "The engine that came with this app is for $platform, but this computer is $(this_platform). Download the Corvane app for this computer."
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
    check_port
    if awk -v r="$RAM_GB" -v f="$FREE_GB" 'BEGIN { exit !(r >= 36 && f >= 60) }'; then recommended=full; fi
    if developer_install; then developer=(++ developer_install "$DEVELOPER_INSTALL"); else developer=(-- developer_install null); fi
    say summary "done" "This computer was checked" label "Summary" -- blocking "$BLOCKING" "${developer[@]}" \
        -- ram_gb "$RAM_GB" free_gb "$FREE_GB" ++ recommended "$recommended"
}

# ---------------------------------------------------------------------------------------------
# status

# KEY TEXT as a text, or null when the text is empty.
text_or_null() {
    if [ -n "$2" ]; then FIELDS+=(++ "$1" "$2"); else FIELDS+=(-- "$1" null); fi
}

cmd_status() {
    local running=false installed=false profile='' version='' planner='' image='' manifest msg
    local setup=false
    FIELDS=()
    setup_running && setup=true
    if engine_health 2; then running=true; fi
    if engine_installed; then
        installed=true
        profile=$(setting profile)
        version=$(installed_version)
        manifest=$ENGINE_DIR/manifest
        planner=$(model_for_role "$manifest" planner "$profile")
        image=$(model_for_role "$manifest" image "$profile")
    fi
    DEVELOPER_INSTALL=
    if [ "$running" = true ] && [ ! -f "$ENGINE_DIR/manifest" ]; then
        DEVELOPER_INSTALL="a developer setup answering on 127.0.0.1:$ENGINE_PORT"
        installed=true
        json_member "$HEALTH" version && [ "$JSON_KIND" = string ] && version=$JSON_VALUE
    fi
    CURRENT_TOOL='' CURRENT_PROGRESS=''
    [ "$running" = true ] && read_current_job
    if [ "$setup" = true ]; then msg="A setup is running"
    elif [ "$running" = true ]; then msg="The engine is running"
    elif [ "$installed" = true ]; then msg="The engine is stopped"
    else msg="The engine is not installed"
    fi
    FIELDS=(-- setup_running "$setup" installed "$installed" running "$running")
    text_or_null profile "$profile"
    text_or_null developer_install "$DEVELOPER_INSTALL"
    text_or_null version "$version"
    FIELDS+=(-- ram_gb "$(ram_gb)" ram_percent "$(ram_percent)")
    text_or_null planner "$planner"
    text_or_null image_model "$image"
    text_or_null current_tool "$CURRENT_TOOL"
    FIELDS+=(-- current_progress "${CURRENT_PROGRESS:-null}")
    emit step status status "done" msg "$msg" "${FIELDS[@]}"
}

# ---------------------------------------------------------------------------------------------
# start, stop, restart

start_engine_or_fail() {
    start_service || fail "The engine could not be started. See the engine log for details, then try Repair."
    wait_for_engine || fail "The engine did not start. See the engine log for details, then try Repair."
}

cmd_start() {
    CURRENT_STEP=start
    refuse_while_setup_runs
    repair_when_idle
    if developer_install; then
        say start "done" "An engine from a developer setup already runs"
        return 0
    fi
    engine_installed || fail "The engine is not installed. Set it up first."
    if engine_running; then
        say start "done" "The engine is already running"
        return 0
    fi
    say start running "Starting the engine" -- pct 0
    start_engine_or_fail
    say start "done" "The engine is running" -- pct 100
}

cmd_stop() {
    CURRENT_STEP=stop
    refuse_while_setup_runs
    if developer_install; then
        say stop "done" "This engine comes from a developer setup: stop it where it was started"
        return 0
    fi
    say stop running "Stopping the engine" -- pct 0
    stop_service
    if engine_running && [ -f "$ENGINE_DIR/manifest" ]; then
        fail "The engine still answers on port $ENGINE_PORT. Quit it from the Activity Monitor or task manager, then try again."
    fi
    say stop "done" "The engine is stopped" -- pct 100
}

cmd_restart() {
    CURRENT_STEP=restart
    refuse_while_setup_runs
    repair_when_idle
    engine_installed || fail "The engine is not installed. Set it up first."
    say restart running "Restarting the engine" -- pct 0
    stop_service
    start_engine_or_fail
    say restart "done" "The engine is running" -- pct 100
}

# ---------------------------------------------------------------------------------------------
# install

install_tools() {
    local missing
    CURRENT_STEP=tools
    say tools running "Checking the tools setup needs" -- pct 0
    missing=$(missing_tools)
    [ -z "$missing" ] || fail "Setup needs these tools: $missing. Install them, then run the setup again."
    say tools "done" "curl, tar and gzip are present" -- pct 100
}

install_engine() {
    local archive=$1
    CURRENT_STEP=engine
    say engine running "Checking the engine archive" -- pct 0
    check_archive "$archive"
    make_work_dir
    say engine running "Unpacking the engine" -- pct 40
    unpack_archive "$archive" "$WORK_DIR/unpacked"
    SOURCES=$WORK_DIR/unpacked/sources
    check_engine_libraries "$WORK_DIR/unpacked/engine/bin/$ENGINE_PROGRAM"
    if ! { stage_engine "$WORK_DIR/unpacked/engine" && switch_engine "$NEW_ENGINE"; }; then
        undo_switch
        remove_unused_engines
        fail_for_space "Could not move the engine into $CORV. Check its permissions, then try again."
    fi
    finish_switch
    say engine "done" "Engine $UNPACKED_VERSION installed" -- pct 100
}

install_python() {
    local requirements=$ENGINE_DIR/python/requirements.txt wheels=$ENGINE_DIR/python/wheels
    CURRENT_STEP=python
    if [ "$(manifest_value "$ENGINE_DIR/manifest" python)" != yes ]; then
        say python "done" "This engine needs no Python environment" -- pct 100
        return 0
    fi
    command -v python3 >/dev/null 2>&1 ||
        fail "This engine needs Python 3.10 or later. Install it (python.org or your package manager), then run the setup again."
    python3 -c 'import sys; sys.exit(0 if sys.version_info >= (3, 10) else 1)' 2>/dev/null ||
        fail "This engine needs Python 3.10 or later, but $(python3 --version 2>&1) is installed. Install a newer Python, then run the setup again."
    say python running "Creating the Python environment" -- pct 10
    if ! "$PYTHON_ENV/bin/python" -c '' 2>/dev/null; then
        rm -rf "$PYTHON_ENV"
        python3 -m venv "$PYTHON_ENV" >>"$LOGS/node-setup.log" 2>&1 ||
            fail "Could not create the Python environment. See the setup log, then run the setup again."
    fi
    if [ -f "$requirements" ]; then
        say python running "Installing the AI libraries" -- pct 40
        local source=()
        [ -d "$wheels" ] && source=(--no-index --find-links "$wheels")
        "$PYTHON_ENV/bin/python" -m pip install --disable-pip-version-check --quiet "${source[@]}" -r "$requirements" \
            >>"$LOGS/node-setup.log" 2>&1 ||
            fail "Could not install the AI libraries. Check the internet connection and the setup log, then run the setup again."
    fi
    say python "done" "Python environment ready" -- pct 100
}

new_token() { od -An -tx1 -N32 /dev/urandom | tr -d ' \n'; }

install_secrets() {
    local token
    CURRENT_STEP=secrets
    say secrets running "Preparing the engine key" -- pct 0
    token=$(tr -d ' \t\r\n' 2>/dev/null <"$CORV/token")
    if [ -n "$token" ]; then
        chmod 600 "$CORV/token" || fail "Could not protect $CORV/token. Check its permissions, then run the setup again."
        say secrets "done" "Kept the existing engine key" -- pct 100
        return 0
    fi
    token=$(new_token)
    [ ${#token} = 64 ] || fail "Could not make a random engine key. Run the setup again."
    if ! { (umask 077 && printf '%s\n' "$token" >"$CORV/token.new") &&
        chmod 600 "$CORV/token.new" && mv -f "$CORV/token.new" "$CORV/token"; }; then
        fail "Could not write the engine key to $CORV. Free up disk space, then run the setup again."
    fi
    say secrets "done" "Made a new engine key, readable by you alone" -- pct 100
}

# Percent-encodes a path for a file:// address.
url_path() {
    local s=$1 i c out='' hex
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9/._~-]) out+=$c ;;
            *)
                byte_value "$c"
                printf -v hex '%%%02X' "$BYTE"
                out+=$hex
                ;;
        esac
    done
    printf '%s' "$out"
}

# A model's source: an https or file address as it stands (a download server or a local
# mirror), else a path inside the archive.
model_url() {
    case $1 in
        https://* | file:///*) printf '%s' "$1" ;;
        *) printf 'file://%s' "$(url_path "$SOURCES/$1")" ;;
    esac
}

model_ok() { [ -f "$1" ] && [ "$(file_size "$1")" = "$2" ] && [ "$(sha256_of "$1")" = "$3" ]; }

# One progress record of the models step. $1: bytes of all models on disk now; $2: bytes this
# run has fetched; $3: seconds this run has been fetching; $4: message.
models_progress() {
    local have=$1 fetched=$2 seconds=$3 msg=$4 pct rate extra=()
    pct=$((MODELS_TOTAL > 0 ? have * 100 / MODELS_TOTAL : 100))
    if [ "$seconds" -gt 0 ] && [ "$fetched" -gt 0 ]; then
        rate=$((fetched / seconds))
        extra=(mb_s "$(awk -v r="$rate" 'BEGIN { printf "%.1f", r / 1e6 }')" eta_s $(((MODELS_TOTAL - have) / (rate > 0 ? rate : 1))))
    fi
    emit step models status running msg "$msg" -- pct "$pct" done_gb "$(progress_gb "$have")" total_gb "$(progress_gb "$MODELS_TOTAL")" "${extra[@]}"
}

# The checksum program, as a command to run on one file.
sha256_tool() {
    if command -v sha256sum >/dev/null 2>&1; then SHA256_TOOL=(sha256sum); else SHA256_TOOL=(shasum -a 256); fi
}

# How far process $1 has read into file $2, where the system shows it (Linux); else 0.
read_position() {
    local fd pos
    for fd in /proc/"$1"/fd/*; do
        [ "$fd" -ef "$2" ] || continue
        pos=$(sed -n 's/^pos:[[:space:]]*//p' "/proc/$1/fdinfo/${fd##*/}" 2>/dev/null)
        case $pos in '' | *[!0-9]*) ;; *) echo "$pos" && return ;; esac
    done
    echo 0
}

# True when the model file $1 has size $2 and checksum $3. The checksum of several GB takes a
# while: progress records go out meanwhile, counting on from $4, the bytes checked before it.
model_verified() {
    local path=$1 size=$2 sha=$3 before=$4 msg="Checking the downloaded models" pid sum seen=0 now
    [ -f "$path" ] && [ "$(file_size "$path")" = "$size" ] || return 1
    models_progress "$before" 0 0 "$msg"
    sha256_tool
    "${SHA256_TOOL[@]}" "$path" >"$WORK_DIR/model.sha" 2>/dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.5
        # Once the program closes the file its position is gone: keep the last one seen.
        now=$(read_position "$pid" "$path")
        if [ "$now" -gt "$seen" ]; then seen=$now; fi
        models_progress $((before + seen)) 0 0 "$msg"
    done
    wait "$pid" || return 1
    read -r sum _ <"$WORK_DIR/model.sha"
    [ "$sum" = "$sha" ]
}

# Seconds a model download may deliver nothing before it is broken off.
download_stall_s() {
    if [[ ${CORVANE_DOWNLOAD_STALL_S-} =~ ^[1-9][0-9]{0,4}$ ]]; then echo "$CORVANE_DOWNLOAD_STALL_S"; else echo 60; fi
}

# After a failed download: worth another try that resumes it. Nothing arrived for too long
# (28), the connection could not be made or broke off, or the server asked to come back later.
download_retryable() {
    case $DOWNLOAD_RC in
        7 | 16 | 18 | 28 | 35 | 52 | 55 | 56 | 92) return 0 ;;
        22) case $DOWNLOAD_HTTP in 408 | 429 | 5??) return 0 ;; esac ;;
    esac
    return 1
}

# One curl run that resumes the download from $1 into $2, with a progress record every half
# second. $3: the model's name; $4: bytes of the models before it; $5 and $6: bytes of it on
# disk when its download began, and when that was. Sets DOWNLOAD_RC, DOWNLOAD_HTTP and
# DOWNLOAD_ERROR; returns 1 when the download failed.
download_once() {
    local url=$1 part=$2 file=$3 have_before=$4 got=$5 started=$6 rate_args=() now
    if [[ ${CORVANE_DOWNLOAD_RATE-} =~ ^[0-9]+[kKmMgG]?$ ]]; then rate_args=(--limit-rate "$CORVANE_DOWNLOAD_RATE"); fi
    # Less than a byte a second over DOWNLOAD_STALL_S seconds ends curl with status 28.
    curl --fail --silent --show-error --location --proto =https,file --proto-redir =https \
        --connect-timeout 30 --speed-limit 1 --speed-time "$DOWNLOAD_STALL_S" "${rate_args[@]}" \
        --write-out '%{http_code}' -C - -o "$part" "$url" >"$WORK_DIR/curl.http" 2>"$WORK_DIR/curl.err" &
    DOWNLOAD_PID=$!
    echo "$DOWNLOAD_PID" >"$LOCK/download.pid"
    while kill -0 "$DOWNLOAD_PID" 2>/dev/null; do
        sleep 0.5
        now=0
        [ -f "$part" ] && now=$(file_size "$part")
        models_progress $((have_before + now)) $((now - got)) $((SECONDS - started)) "Downloading $file"
    done
    wait "$DOWNLOAD_PID"
    DOWNLOAD_RC=$?
    DOWNLOAD_PID=
    rm -f "$LOCK/download.pid"
    DOWNLOAD_HTTP=$(head -c 3 "$WORK_DIR/curl.http" 2>/dev/null)
    DOWNLOAD_ERROR="curl $DOWNLOAD_RC: $(head -c 300 "$WORK_DIR/curl.err" | tr '\n' ' ')"
    [ "$DOWNLOAD_RC" = 0 ]
}

# Fetches one model into folder $3, resuming a partial download, also when a download that
# stalled or lost its connection is tried again. Returns 1 on a download error (DOWNLOAD_RC and
# DOWNLOAD_ERROR say which) and 2 when the finished file fails its checksum.
fetch_model() {
    local index=$1 have_before=$2 into=$3 file size sha final part url started got now try=1 msg
    file=${MODEL_FILE[index]} size=${MODEL_SIZE[index]} sha=${MODEL_SHA[index]}
    final=$into/$file part=$into/$file.part
    url=$(model_url "${MODEL_SOURCE[index]}")
    if [ -f "$part" ] && [ "$(file_size "$part")" -gt "$size" ]; then rm -f "$part"; fi
    got=0
    [ -f "$part" ] && got=$(file_size "$part")
    if [ "$got" -gt 0 ]; then
        log "resuming $file at $got of $size bytes"
        models_progress $((have_before + got)) 0 0 "Resuming $file"
    else
        models_progress "$have_before" 0 0 "Downloading $file"
    fi
    if [ "$got" -lt "$size" ]; then
        started=$SECONDS
        until download_once "$url" "$part" "$file" "$have_before" "$got" "$started"; do
            log "download of $file failed: $DOWNLOAD_ERROR"
            if ! download_retryable || [ "$try" -ge "$DOWNLOAD_TRIES" ]; then return 1; fi
            try=$((try + 1))
            now=0
            [ -f "$part" ] && now=$(file_size "$part")
            log "trying the download of $file again ($try of $DOWNLOAD_TRIES), from byte $now"
            if [ "$DOWNLOAD_RC" = 28 ]; then msg="The download of $file stalled; trying again"
            else msg="The connection broke off while downloading $file; trying again"
            fi
            models_progress $((have_before + now)) 0 0 "$msg"
            sleep "$DOWNLOAD_RETRY_PAUSE_S"
        done
    fi
    if ! model_ok "$part" "$size" "$sha"; then
        log "$file failed its checksum; removing the download"
        rm -f "$part"
        return 2
    fi
    mv -f "$part" "$final"
}

# Checks the models already on disk: in $MODELS, or else in the staging folder $1 when one is
# given. Sets MODEL_FOUND[i] to where model i is ("models", "stage" or empty), HAVE to the bytes
# found and NEED to the bytes still to fetch. A damaged model is removed, but never one in
# $MODELS while staging: the running engine may use it. Without staging, a model that a stopped
# update left staged is put in place rather than fetched again.
check_models_on_disk() {
    local stage=$1 i file part
    MODEL_FOUND=() HAVE=0 NEED=0
    for ((i = 0; i < ${#MODEL_FILE[@]}; i++)); do
        file=${MODEL_FILE[i]}
        if model_verified "$MODELS/$file" "${MODEL_SIZE[i]}" "${MODEL_SHA[i]}" "$HAVE"; then
            MODEL_FOUND[i]=models
        elif [ -n "$stage" ] && model_verified "$stage/$file" "${MODEL_SIZE[i]}" "${MODEL_SHA[i]}" "$HAVE"; then
            MODEL_FOUND[i]=stage
        elif [ -z "$stage" ] && model_verified "$MODELS_STAGE/$file" "${MODEL_SIZE[i]}" "${MODEL_SHA[i]}" "$HAVE" &&
            mv -f "$MODELS_STAGE/$file" "$MODELS/$file"; then
            MODEL_FOUND[i]=models
        else
            MODEL_FOUND[i]=
            rm -f "${stage:-$MODELS}/$file"
            part=${stage:-$MODELS}/$file.part
            NEED=$((NEED + MODEL_SIZE[i]))
            [ -f "$part" ] && NEED=$((NEED - $(file_size "$part")))
            continue
        fi
        HAVE=$((HAVE + MODEL_SIZE[i]))
    done
}

# models.old left by an update: a model whose place in models is empty goes back (a rollback
# that could not finish), one that was replaced (the new engine had taken over) goes away.
recover_old_models() {
    local old
    [ -d "$MODELS_OLD" ] || return 0
    mkdir -p "$MODELS"
    for old in "$MODELS_OLD"/*; do
        if [ -f "$old" ] && [ ! -e "$MODELS/${old##*/}" ]; then mv -f "$old" "$MODELS/${old##*/}"; fi
    done
    rm -rf "$MODELS_OLD"
}

# Brings the models of profile $1 in manifest $2 onto disk, fetching what is missing or damaged.
# With a staging folder $3, models that differ from the ones in $MODELS are fetched there and
# $MODELS stays as it is, for the engine that still runs on it.
install_models() {
    local profile=$1 manifest=$2 stage=${3-} into=$MODELS i have free rc attempt
    CURRENT_STEP=models
    CANCEL_MSG="Setup was cancelled. Start it again to continue; finished downloads are kept."
    DOWNLOAD_STALL_S=$(download_stall_s)
    read_models "$manifest" "$profile" || fail "$ARCHIVE_DAMAGED"
    [ -n "$stage" ] && into=$stage
    recover_old_models
    mkdir -p "$MODELS" "$into" || fail "Could not create $into. Free up disk space, then run the setup again."
    say models running "Checking the models" -- pct 0 done_gb 0 total_gb "$(progress_gb "$MODELS_TOTAL")"
    check_models_on_disk "$stage"
    free=$(free_bytes "$into")
    if [ -n "$free" ] && [ "$free" -lt $((NEED + 100000000)) ]; then
        # An update gives back what it staged: the space is the user's.
        [ -n "$stage" ] && rm -rf "$stage" && fail_no_space $((NEED + 100000000))
        fail "Not enough free disk space for the models: $(gb "$NEED" 1) GB needed, $(gb "$free" 1) GB free. Free up space, then run the setup again."
    fi
    have=$HAVE
    for ((i = 0; i < ${#MODEL_FILE[@]}; i++)); do
        [ -n "${MODEL_FOUND[i]}" ] && continue
        attempt=1
        while :; do
            fetch_model "$i" "$have" "$into"
            rc=$?
            [ "$rc" = 0 ] && break
            if [ "$rc" = 1 ]; then
                if [ "${DOWNLOAD_RC-}" = 23 ]; then
                    # A full disk: what was fetched goes, to give the space back (an update's
                    # staging as a whole; the install's models stay but this partial one).
                    if [ -n "$stage" ]; then rm -rf "$stage"; else rm -f "$into/${MODEL_FILE[i]}.part"; fi
                    fail_no_space $((NEED + 100000000))
                fi
                if [ "${DOWNLOAD_RC-}" = 28 ]; then
                    fail "The download of ${MODEL_FILE[i]} stalled: nothing arrived for $DOWNLOAD_STALL_S seconds, and $((DOWNLOAD_TRIES - 1)) more tries did not finish it. Check the internet connection, then run the setup again; the part already downloaded is kept."
                fi
                fail "Could not download ${MODEL_FILE[i]} ($DOWNLOAD_ERROR). Check the internet connection, then run the setup again; the part already downloaded is kept."
            fi
            if [ "$attempt" -ge 2 ]; then
                fail "${MODEL_FILE[i]} arrived damaged twice (wrong checksum). Run the setup again later; if it keeps failing, reinstall the Corvane app."
            fi
            attempt=$((attempt + 1))
        done
        [ -n "$stage" ] && MODEL_FOUND[i]=stage
        have=$((have + MODEL_SIZE[i]))
    done
    # An install brings the models of the engine it installs: what a stopped update staged
    # is of no more use.
    [ -z "$stage" ] && rm -rf "$MODELS_STAGE"
    say models "done" "All models are ready" -- pct 100 done_gb "$(progress_gb "$have")" total_gb "$(progress_gb "$MODELS_TOTAL")"
}

# Puts the models an update fetched into staging in place. The ones they replace go to
# models.old, from where a rollback brings them back.
place_staged_models() {
    local i file
    PLACED_MODELS=()
    mkdir -p "$MODELS_OLD" || return 1
    for ((i = 0; i < ${#MODEL_FILE[@]}; i++)); do
        [ "${MODEL_FOUND[i]}" = stage ] || continue
        file=${MODEL_FILE[i]}
        if [ -e "$MODELS/$file" ]; then mv -f "$MODELS/$file" "$MODELS_OLD/$file" || return 1; fi
        mv -f "$MODELS_STAGE/$file" "$MODELS/$file" || return 1
        PLACED_MODELS[${#PLACED_MODELS[@]}]=$file
    done
}

# Undoes place_staged_models: the new models go back to staging for the next try, the old ones
# back in place. models.old goes only once every old model is back; otherwise it stays with
# what did not move, for the next install or update (recover_old_models).
restore_replaced_models() {
    local file old ok=0
    for file in "${PLACED_MODELS[@]}"; do
        if ! { mkdir -p "$MODELS_STAGE" && mv -f "$MODELS/$file" "$MODELS_STAGE/$file"; }; then
            log "could not move the new $file back to $MODELS_STAGE"
        fi
    done
    PLACED_MODELS=()
    [ -d "$MODELS_OLD" ] || return 0
    for old in "$MODELS_OLD"/*; do
        [ -f "$old" ] || continue
        if ! mv -f "$old" "$MODELS/${old##*/}"; then
            log "could not put ${old##*/} back from $MODELS_OLD"
            ok=1
        fi
    done
    [ "$ok" = 0 ] || return 1
    rm -rf "$MODELS_OLD"
}

install_service() {
    local kind
    CURRENT_STEP=service
    kind=$(detect_service_kind)
    say service running "Starting the engine as a background service" -- pct 0
    # An engine already running is the previous one: restart it on the new files.
    stop_service
    write_settings "$PROFILE" "$kind" || fail "Could not write $SETTINGS. Free up disk space, then run the setup again."
    start_engine_or_fail
    case $kind in
        launchd) say service "done" "The engine runs as a login service (launchd)" -- pct 100 ;;
        systemd) say service "done" "The engine runs as a user service (systemd)" -- pct 100 ;;
        *) say service "done" "The engine runs in the background" -- pct 100 ;;
    esac
}

cmd_install() {
    PROFILE=$1
    CANCEL_MSG="Setup was cancelled. Start it again to continue."
    mkdir -p "$CORV" "$LOGS" || fail "Could not create $CORV. Check that your home folder is writable, then try again."
    chmod 700 "$CORV" 2>/dev/null
    acquire_lock
    log "installing profile $PROFILE from $2"
    repair_engine || log "could not repair the engine folders"
    if developer_install; then
        CURRENT_STEP=tools
        fail "An engine that this app did not install already answers on 127.0.0.1:$ENGINE_PORT. Stop it, then run the setup again."
    fi
    install_tools
    install_engine "$2"
    install_python
    install_secrets
    install_models "$PROFILE" "$ENGINE_DIR/manifest"
    install_service
    CURRENT_STEP=finished
    say finished "done" "The engine is installed and running" -- pct 100
}

# ---------------------------------------------------------------------------------------------
# update

# Exit 3: the engine or another setup is busy; the app runs the update again later.
update_later() {
    say update warn "$1"
    exit 3
}

# Exit 3 while the engine works on a job, and while it does not answer its health request in
# time, which an engine busy with a job may do. An engine that does not answer at all has no job
# to lose: whether it should run again after the update is the service manager's to say.
wait_for_idle_engine() {
    if engine_health 3; then
        if read_current_job; then update_later "$1"; fi
    elif [ "$HEALTH_CURL" = 28 ]; then
        update_later "The engine does not answer now; it is updated when it does"
    fi
}

# Brings back the engine and the models that an update replaced, and starts the old engine
# again when it ran before. Runs once: from the update itself, or from the exit of a run that
# failed or was cancelled on the way.
roll_back_update() {
    UPDATE_ROLLBACK=0
    log "going back to the engine that ran before the update"
    halt_service
    restore_replaced_models || log "some models of the old engine are still in $MODELS_OLD"
    undo_switch || log "could not point $ENGINE_DIR back at the engine before the update"
    remove_unused_engines
    refresh_service
    if [ "$ENGINE_WAS_RUNNING" = true ] && ! { start_service && wait_for_engine; }; then
        log "the old engine did not start again either"
        return 1
    fi
    return 0
}

cmd_update() {
    local archive=$1 new_version old_version
    CURRENT_STEP=update
    SPACE_FOR=update
    SPACE_RETRY="the update is tried again when Corvane starts"
    check_archive "$archive"
    new_version=$(archive_manifest "$archive" | sed -n 's/^version //p' | head -n 1)
    [ -n "$new_version" ] || fail "$ARCHIVE_DAMAGED"
    if [ -d "$CORV" ] && repair_needed; then
        setup_running && update_later "Another setup is running; the engine update waits for it"
        repair_when_idle
    fi
    if ! engine_installed; then
        if engine_remains; then
            fail "The engine files are incomplete after an interrupted update, and no whole engine is left to go back to. Set up the engine again from Corvane."
        fi
        say update "done" "The engine is not installed here; nothing to update"
        return 0
    fi
    old_version=$(installed_version)
    if [ "$old_version" = "$new_version" ]; then
        say update "done" "The engine is up to date" version "$new_version"
        return 0
    fi
    setup_running && update_later "Another setup is running; the engine update waits for it"
    wait_for_idle_engine "The engine is working on a job; it is updated between jobs"
    acquire_lock try || update_later "Another setup is running; the engine update waits for it"
    log "updating the engine from $old_version to $new_version"
    make_work_dir
    unpack_archive "$archive" "$WORK_DIR/unpacked"
    SOURCES=$WORK_DIR/unpacked/sources
    # New models first, into staging: the old engine works on with its own.
    install_models "$(setting profile)" "$WORK_DIR/unpacked/engine/manifest" "$MODELS_STAGE"
    CURRENT_STEP=update
    wait_for_idle_engine "The engine started a job; it is updated between jobs"
    # Whether the engine runs is the service manager's answer: a busy engine may be slow to
    # answer, and one that is restarting does not answer for a moment.
    read_service_state
    log "before the update the engine was running: $ENGINE_WAS_RUNNING"
    CANCEL_MSG="The engine update was cancelled, so $old_version stays."
    UPDATE_ROLLBACK=1
    halt_service
    if ! { stage_engine "$WORK_DIR/unpacked/engine" && switch_engine "$NEW_ENGINE"; }; then
        roll_back_update
        fail_for_space "Could not put engine $new_version in place, so $old_version stays. Check the permissions of $CORV; the update is tried again when Corvane starts."
    fi
    if ! place_staged_models; then
        roll_back_update
        fail "The models of engine $new_version could not be put in place, so $old_version stays. Free up disk space; the update is tried again when Corvane starts."
    fi
    refresh_service
    if [ "$ENGINE_WAS_RUNNING" = true ] && ! { start_service && wait_for_engine; }; then
        log "the new engine did not start"
        roll_back_update
        fail "The engine $new_version did not start, so $old_version stays. See the engine log for details."
    fi
    UPDATE_ROLLBACK=0
    finish_switch
    rm -rf "$MODELS_OLD" "$MODELS_STAGE"
    say update "done" "The engine was updated from $old_version to $new_version" -- changed true ++ version "$new_version"
}

# ---------------------------------------------------------------------------------------------
# repair: each start of the engine's unit runs it first

# Prints a record only when it changed something; a setup that runs is left to its own work.
cmd_repair() {
    CURRENT_STEP=repair
    [ -d "$CORV" ] && repair_needed || return 0
    acquire_lock try || return 0
    repair_engine || fail "The engine folders could not be repaired after an interrupted update. Set up the engine again from Corvane."
    if [ -n "$REPAIRED" ]; then say repair "done" "$REPAIRED"; fi
}

# ---------------------------------------------------------------------------------------------
# uninstall

# What the app itself leaves: its launch-at-login entry, its web view's data and caches, and
# the folders that hold its tray icon.
remove_app_traces() {
    rm -f "$CONFIG_HOME/autostart/$LINUX_AUTOSTART_ENTRY"
    if is_mac; then
        if [ -f "$LAUNCH_AGENTS/$MAC_LOGIN_AGENT" ]; then
            launchctl bootout "gui/$(id -u)/$APP_IDENTIFIER" 2>/dev/null
        fi
        rm -f "${LAUNCH_AGENTS:?}/$MAC_LOGIN_AGENT"
        rm -rf "$HOME/Library/Caches/$APP_IDENTIFIER" "$HOME/Library/WebKit/$APP_IDENTIFIER" \
            "$HOME/Library/HTTPStorages/$APP_IDENTIFIER" "$HOME/Library/Preferences/$APP_IDENTIFIER.plist" \
            "$HOME/Library/Saved Application State/$APP_IDENTIFIER.savedState" \
            "$HOME/Library/Application Support/$APP_IDENTIFIER"
    else
        rm -rf "${DATA_HOME:?}/$APP_IDENTIFIER" "${CACHE_HOME:?}/$APP_IDENTIFIER" "$CACHE_HOME"/corvane-tray-*
        # The menu's settings: when jobs run, the processor limit, cooling.
        rm -rf "${CONFIG_HOME:?}/corvane"
        # The launcher and icons that a release's install.sh put in place.
        local size
        rm -f "$DATA_HOME/applications/$APP_IDENTIFIER.desktop" \
            "$DATA_HOME/icons/hicolor/scalable/apps/$APP_IDENTIFIER.svg"
        for size in 48 128 256; do rm -f "$DATA_HOME/icons/hicolor/${size}x$size/apps/$APP_IDENTIFIER.png"; done
        case ${XDG_RUNTIME_DIR-} in /?*) rm -rf "$XDG_RUNTIME_DIR"/corvane-tray-* ;; esac
    fi
}

cmd_uninstall() {
    local all=$1
    CURRENT_STEP=uninstall
    if [ ! -d "$CORV" ]; then
        if [ "$all" = all ]; then remove_service; remove_app_traces; fi
        say uninstall "done" "Nothing of the engine is installed" -- pct 100
        return 0
    fi
    acquire_lock
    say uninstall running "Stopping the engine" -- pct 10
    remove_service
    say uninstall running "Removing the engine" -- pct 50
    rm -rf "$ENGINE_DIR" "$ENGINE_DIR.old" "$ENGINE_DIR.new" "$ENGINE_PREVIOUS" "$ENGINES" "$CORV"/.link.* "$PYTHON_ENV" "$TMP_ROOT" \
        "$CORV/token" "$CORV/token.new" "$SETTINGS" "$SETTINGS.tmp" "$PID_FILE" "$CORV/worker.pause"
    if [ "$all" = all ]; then
        say uninstall running "Removing models, settings, logs and the login entry" -- pct 80
        remove_app_traces
        LOCK_OWNED=0
        rm -rf "$CORV"
        [ -e "$CORV" ] && fail "Could not remove $CORV completely. Check its permissions, then try again."
        HOME_OK=0 # the log is gone with the rest
        say uninstall "done" "Everything of Corvane is removed from this computer" -- pct 100
    else
        say uninstall "done" "The engine is removed. The downloaded models are kept in $MODELS." -- pct 100
    fi
}

# ---------------------------------------------------------------------------------------------

usage_error() {
    CURRENT_STEP=setup
    fail "$1" 2
}

main() {
    SUBCOMMAND=${1-}
    START_EPOCH=$(date +%s)
    set_places
    set_port
    trap on_exit EXIT
    trap on_cancel TERM INT HUP
    case "$#:${1-}:${2-}" in
        1:check: | 1:status: | 1:start: | 1:stop: | 1:restart: | 1:repair: | 1:uninstall: | 2:uninstall:--all | 2:update:*) ;;
        3:install:text | 3:install:full) ;;
        *) usage_error "Unknown setup step: $*. Use check, status, start, stop, restart, uninstall [--all], install text|full ARCHIVE or update ARCHIVE." ;;
    esac
    require_home
    log "---- $* (pid $$)"
    case $1 in
        check) cmd_check ;;
        status) cmd_status ;;
        start) cmd_start ;;
        stop) cmd_stop ;;
        restart) cmd_restart ;;
        repair) cmd_repair ;;
        uninstall) if [ "${2-}" = --all ]; then cmd_uninstall all; else cmd_uninstall keep; fi ;;
        install) cmd_install "$2" "$3" ;;
        update) cmd_update "$2" ;;
    esac
    exit 0
}

# The tests source this file for its functions; run as a program, it does its work.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
