# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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
