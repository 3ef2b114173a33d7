#!/usr/bin/env bats
# The stand-in engine from the archive, run on its own: sign-in codes only for the token,
# one-time codes, sessions for the studio pages, where a sign-in may lead, jobs and the pause
# flag, scripted answers, and a clean stop on SIGTERM.

load helpers

setup() {
    setup_env
    ENGINE=$TEST_ROOT/corvane-engine
    tar -xzOf "$ENGINE_ARCHIVE" engine/bin/corvane-engine >"$ENGINE"
    chmod +x "$ENGINE"
    mkdir -p "$HOME/.corvane"
    printf '  test-token-%s \n' "$RANDOM" >"$HOME/.corvane/token"
    start_engine
}
teardown() { teardown_env; }

start_engine() {
    bash -c 'exec 3>&-; exec "$@"' _ "$ENGINE" "$@" </dev/null >"$TEST_ROOT/engine.out" 2>&1 &
    ENGINE_PID=$!
    echo "$ENGINE_PID" >>"$STARTED_PIDS"
    local waited=0
    until engine_answers; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 100 ] || { cat "$TEST_ROOT/engine.out" >&2; return 1; }
    done
}

# Prints the HTTP status, then the body: request METHOD PATH [curl options...]
request() {
    local method=$1 path=$2
    shift 2
    curl --silent --max-time 5 -X "$method" -o "$TEST_ROOT/body" -w '%{http_code}' "$@" "$ENGINE_URL$path"
}
body() { cat "$TEST_ROOT/body"; }

sign_in_code() {
    token_header
    request POST /api/session -H @"$TEST_ROOT/auth.header" -d '{}' >/dev/null
    body | jq -r .code
}

@test "sign-in codes go to the bearer of the token alone" {
    [ "$(request POST /api/session -d '{}')" = 401 ]
    body | jq -e '.error | type == "string"'
    [ "$(request POST /api/session -H 'Authorization: Bearer wrong' -d '{}')" = 401 ]
    [ "$(request POST /api/session -H "Authorization: Bearer $(tr -d ' \n' <"$HOME/.corvane/token")x" -d '{}')" = 401 ]
    # The token file's blanks and newline are not part of the token.
    token_header
    [ "$(request POST /api/session -H @"$TEST_ROOT/auth.header" -d '{}')" = 200 ]
    body | jq -e '.code | type == "string" and length >= 32'
    # A token that changes on disk is used at once.
    echo other-token >"$HOME/.corvane/token"
    [ "$(request POST /api/session -H 'Authorization: Bearer other-token' -d '{}')" = 200 ]
    # With no token file, nothing is accepted, not even an empty bearer.
    rm "$HOME/.corvane/token"
    [ "$(request POST /api/session -H 'Authorization: Bearer ' -d '{}')" = 401 ]
}

@test "a code signs in once: a session cookie for this site only, then the studio" {
    local code headers cookie
    code=$(sign_in_code)
    headers=$(curl --silent --max-time 5 -D - -o /dev/null "$ENGINE_URL/api/session?code=$code&next=/settings/engine")
    grep -q '^HTTP/1.1 303' <<<"$headers"
    grep -qi '^Location: /settings/engine' <<<"$headers"
    grep -Ei '^Set-Cookie: corvane_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict' <<<"$headers"
    cookie=$(sed -n 's/^Set-Cookie: \(corvane_session=[0-9a-f]*\).*/\1/ip' <<<"$headers")
    [ "$(request GET /settings/engine -H "Cookie: $cookie")" = 200 ]
    body | grep -q 'Engine settings'
    body | grep -q 'Signed in'
    [ "$(request GET / -H "Cookie: other=1; $cookie")" = 200 ]
    body | grep -q 'Welcome to the studio'
    # The same code again, an unknown one and none at all are refused.
    [ "$(request GET "/api/session?code=$code&next=/")" = 403 ]
    [ "$(request GET "/api/session?code=nope&next=/")" = 403 ]
    [ "$(request GET "/api/session?next=/")" = 403 ]
}

@test "studio pages without a session show that the browser is not signed in" {
    local path
    for path in / /settings/engine; do
        [ "$(request GET "$path")" = 401 ]
        body | grep -q 'Not signed in'
        [ "$(request GET "$path" -H 'Cookie: corvane_session=0123')" = 401 ]
    done
    [ "$(request GET /nothing/here)" = 404 ]
    [ "$(request GET /api/nothing)" = 404 ]
    body | jq -e '.error'
}

@test "a sign-in leads only to a local path" {
    local next expected code location
    while read -r next expected; do
        code=$(sign_in_code)
        location=$(curl --silent --max-time 5 -D - -o /dev/null "$ENGINE_URL/api/session?code=$code&next=$next" |
            sed -n 's/^Location: \(.*\)\r$/\1/ip')
        [ "$location" = "$expected" ] || { echo "next=$next went to $location" >&2; return 1; }
    done <<EOF
/settings/engine /settings/engine
/ /
/settings/engine-x_y /settings/engine-x_y
//evil.example/x /
http://evil.example/ /
evil /
/%5Cevil.example /
/a%0d%0aSet-Cookie:x=1 /
EOF
    # No next at all.
    code=$(sign_in_code)
    location=$(curl --silent --max-time 5 -D - -o /dev/null "$ENGINE_URL/api/session?code=$code" |
        sed -n 's/^Location: \(.*\)\r$/\1/ip')
    [ "$location" = / ]
}

@test "health shows the running job and its progress; worker.pause stops new jobs" {
    health | jq -e '.current == null and (.update_nudge | type == "number") and .paused == false'
    [ "$(engine_post /api/dev/job '{"tool":"write_titles","seconds":2}')" = '{"queued":"write_titles"}' ]
    health | jq -e '.current.tool == "write_titles" and .current.progress >= 0 and .current.progress <= 1'
    touch "$HOME/.corvane/worker.pause"
    health | jq -e '.paused == true'
    # The running job goes on, a new one is refused, and none starts while the flag is there.
    [ "$(engine_post /api/dev/job '{"tool":"later"}' | jq -r .error)" = "new jobs are paused" ]
    until health | jq -e '.current == null' >/dev/null; do sleep 0.2; done
    rm "$HOME/.corvane/worker.pause"
    health | jq -e '.paused == false and .jobs.finished == 1'
    grep -q 'job finished: write_titles' "$HOME/.corvane/logs/engine.log"
}

# Threads of the engine that are running or waiting for a processor.
running_threads() { grep -l '^State:[[:space:]]*R' /proc/"$ENGINE_PID"/task/*/status 2>/dev/null | wc -l; }
cores_busy() { [ "$(running_threads)" -ge "$(getconf _NPROCESSORS_ONLN)" ]; }
cores_idle() { [ "$(running_threads)" = 0 ]; }

poll() {
    local waited=0
    until "$@"; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 200 ] || { echo "not within 20 s: $* ($(running_threads) threads running)" >&2; return 1; }
    done
}

@test "a busy job keeps every core busy while it runs, and --busy for as long as the engine runs" {
    poll cores_idle
    engine_post /api/dev/job '{"tool":"make_images","seconds":3,"busy":true}' | jq -e '.queued == "make_images"'
    poll cores_busy
    health | jq -e '.current.tool == "make_images"'
    poll cores_idle
    [ "$(engine_post /api/dev/job '{"busy":"yes"}' | jq -r .error)" = '"busy" must be true or false' ]

    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || true
    start_engine --busy
    poll cores_busy
    health | jq -e '.current == null'
    # It still stops at once on SIGTERM.
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID"
    "$ENGINE" --help | grep -q -- '--busy keeps every processor core busy'
}

@test "tests can script a path's status, body and delay, and clear it again" {
    token_header
    engine_post /api/dev/answer '{"path":"/api/health","status":500,"body":{"error":"scripted"},"delay_ms":600}'
    local answer
    answer=$(curl --silent --max-time 5 -o "$TEST_ROOT/body" -w '%{http_code} %{time_total}' "$ENGINE_URL/api/health")
    [ "${answer% *}" = 500 ]
    awk -v t="${answer#* }" 'BEGIN { exit !(t >= 0.6) }'
    [ "$(body | jq -r .error)" = scripted ]
    engine_post /api/dev/answer '{"method":"POST","path":"/api/session","status":200,"body":{"code":7}}'
    [ "$(request POST /api/session -d '{}')" = 200 ]
    [ "$(body | jq -c .)" = '{"code":7}' ]
    engine_post /api/dev/answer '{"path":"/api/app/update","status":200,"body":"not json","content_type":"text/html"}'
    [ "$(request GET /api/app/update)" = 200 ]
    [ "$(body)" = "not json" ]
    # The controls themselves need the token and cannot be scripted away.
    [ "$(request POST /api/dev/answer -d '{"path":"/api/dev/answer","status":500}')" = 401 ]
    [ "$(request DELETE /api/dev/answer -H @"$TEST_ROOT/auth.header")" = 200 ]
    [ "$(request GET /api/health)" = 200 ]
    [ "$(request GET /api/app/update -H @"$TEST_ROOT/auth.header")" = 204 ]
    [ "$(request GET /api/app/update)" = 401 ]
}

@test "answers given on the command line, and the requests the engine saw, without secrets" {
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || true
    start_engine --nudge 4 --job 'long_job:60' --answer '{"path":"/api/app/update","status":200,"body":{"version":"9.9.9"}}'
    health | jq -e '.update_nudge == 4 and .current.tool == "long_job"'
    [ "$(request GET /api/app/update)" = 200 ]
    local code
    code=$(sign_in_code)
    curl --silent -A 'corvane-tray/3 (Corvane)' -o /dev/null "$ENGINE_URL/api/session?code=$code&next=/"
    token_header
    request GET /api/dev/requests -H @"$TEST_ROOT/auth.header" >/dev/null
    body | jq -e '.[] | select(.method == "POST" and .target == "/api/session") | .authorization == "valid"'
    body | jq -e '.[] | select(.user_agent == "corvane-tray/3 (Corvane)") | .target == "/api/session?code=…&next=/"'
    refute grep -qF "$code" "$TEST_ROOT/body" "$HOME/.corvane/logs/engine.log"
    refute grep -qF "$(tr -d ' \n' <"$HOME/.corvane/token")" "$TEST_ROOT/body" "$HOME/.corvane/logs/engine.log"
}

@test "SIGTERM stops the engine cleanly, even in the middle of a slow answer" {
    engine_post /api/dev/answer '{"path":"/slow","status":200,"delay_ms":60000}'
    curl --silent --max-time 30 "$ENGINE_URL/slow" >/dev/null &
    local client=$!
    sleep 0.5
    local started=$SECONDS code=0
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || code=$?
    [ "$code" = 0 ]
    [ $((SECONDS - started)) -lt 10 ]
    wait "$client" || true
    grep -q 'engine stopped' "$HOME/.corvane/logs/engine.log"
    refute engine_answers
}

@test "the engine refuses a port that is taken and bad options" {
    run "$ENGINE" --port "$CORVANE_ENGINE_PORT"
    [ "$status" = 1 ]
    run "$ENGINE" --bogus
    [ "$status" = 2 ]
    run "$ENGINE" --answer '{"status":200}'
    [ "$status" = 2 ]
    run "$ENGINE" --version
    [ "$status" = 0 ]
    [ "$output" = "$(tar -xzOf "$ENGINE_ARCHIVE" engine/manifest | sed -n 's/^version //p')" ]
}
