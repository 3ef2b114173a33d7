# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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
    kind=$(setting "$SETTINGS_SERVICE_KEY")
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
# A log not yet there (the first start) has nothing to move, and says nothing about it: what this
# prints lands in the engine log.
# shellcheck disable=SC2016 # a script of its own, with its own "$1"
ROTATE_LOG_SH='[ -f "$1" ] || exit 0; size=$(wc -c <"$1" | tr -d " "); case $size in "" | *[!0-9]*) exit 0 ;; esac; [ "$size" -gt '$ENGINE_LOG_LIMIT' ] && mv -f "$1" "$1.1"; exit 0'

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
    for folder in "$CONFIG_HOME/systemd/user/$SYSTEMD_DROP_INS" "$CONFIG_HOME/systemd/user.control/$SYSTEMD_DROP_INS" \
        ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR/systemd/user.control/$SYSTEMD_DROP_INS"}; do
        # A linked folder is not Corvane's: nothing is removed through it.
        if [ -L "$folder" ] || [ ! -d "$folder" ]; then continue; fi
        # Also the temporary copies of a write of the limit that was cut short.
        rm -f "$folder/$PROCESSOR_LIMIT_DROP_IN" "$folder/$PROCESSOR_LIMIT_DROP_IN.new" "$folder/50-CPUQuota.conf" \
            "$folder/.$PROCESSOR_LIMIT_DROP_IN".??????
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

# Starts the engine and waits until it answers; a failure ends the run.
start_engine_or_fail() {
    start_service || fail "The engine could not be started. See the engine log for details, then try Repair."
    wait_for_engine || fail "The engine did not start. See the engine log for details, then try Repair."
}
