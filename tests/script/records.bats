#!/usr/bin/env bats
# The script's output: every text goes through one JSON encoder, literals are checked, and the
# engine's health answer is read by a small JSON reader. The functions are sourced and called
# directly; the last test takes an awkward text through a whole run.

load helpers

setup() {
    setup_env
    # shellcheck source=/dev/null
    source "$SETUP_SCRIPT"
}

teardown() { teardown_env; }

hex() { od -An -tx1 | tr -d ' \n'; }

# emit one record with TEXT as msg; the line must be plain ASCII and msg must read back as
# EXPECTED, byte for byte.
assert_round_trip() {
    local text=$1 expected=$2 line
    line=$(emit step t status "done" msg "$text")
    if LC_ALL=C grep -q '[^ -~]' <<<"$line"; then
        echo "not plain ASCII: $line" >&2
        return 1
    fi
    if [ "$(jq -j .msg <<<"$line" | hex)" != "$(printf '%s' "$expected" | hex)" ]; then
        echo "text $(printf '%s' "$text" | hex) came back as $(jq -j .msg <<<"$line" | hex) from $line" >&2
        return 1
    fi
}

@test "texts survive the encoder: quotes, backslashes, control characters and non-ASCII" {
    assert_round_trip '' ''
    assert_round_trip 'plain text, 100% ok' 'plain text, 100% ok'
    assert_round_trip 'say "hi" and it'\''s done' 'say "hi" and it'\''s done'
    # shellcheck disable=SC1003 # the texts end in backslashes
    assert_round_trip 'C:\path\to\"x"\\' 'C:\path\to\"x"\\'
    assert_round_trip $'tab\there\nline\rcr\bbs\ffeed' $'tab\there\nline\rcr\bbs\ffeed'
    assert_round_trip $'low \x01\x02\x1f and del \x7f' $'low \x01\x02\x1f and del \x7f'
    assert_round_trip 'Café Zoë · 42 € · 中文' 'Café Zoë · 42 € · 中文'
    assert_round_trip 'emoji 😀 and 𝄞' 'emoji 😀 and 𝄞'
}

@test "characters beyond ASCII are written as \\u escapes, with surrogate pairs past U+FFFF" {
    run emit step t msg 'é€😀'
    [ "$output" = '{"step":"t","msg":"\u00e9\u20ac\ud83d\ude00"}' ]
    run emit step t msg $'a\x01"\\'
    [ "$output" = '{"step":"t","msg":"a\u0001\"\\"}' ]
}

@test "bytes that are not UTF-8 become U+FFFD, one per broken sequence" {
    local r=$'\xef\xbf\xbd'
    assert_round_trip $'bad \xff byte' "bad ${r} byte"
    assert_round_trip $'cut \xe2\x82' "cut ${r}"
    assert_round_trip $'cut \xe2\x82 mid' "cut ${r} mid"
    assert_round_trip $'overlong \xc0\xaf' "overlong ${r}${r}"
    assert_round_trip $'overlong \xe0\x80\xaf' "overlong ${r}${r}${r}"
    assert_round_trip $'surrogate \xed\xa0\x80' "surrogate ${r}${r}${r}"
    assert_round_trip $'too high \xf4\x90\x80\x80' "too high ${r}${r}${r}${r}"
    assert_round_trip $'lone \x80 continuation' "lone ${r} continuation"
    assert_round_trip $'\xc3\xa9 then \xc3' "é then ${r}"
}

@test "literal fields take only JSON numbers, booleans and null" {
    run emit step t -- pct 12.5 a true b false c null d -3 e 1e9 bad1 '1; rm -rf /' bad2 '' bad3 '01' ++ msg after
    [ "$output" = '{"step":"t","pct":12.5,"a":true,"b":false,"c":null,"d":-3,"e":1e9,"bad1":null,"bad2":null,"bad3":null,"msg":"after"}' ]
    run emit step t -- changed true ++ version 2.0.1
    [[ $output == *'"changed":true'* ]]
}

@test "the health reader finds members, skips nested values and decodes escapes" {
    local body='{"list":[1,{"current":"no"},[]],"x":{"current":1},"current":{"tool":"a\"b\\c \u00e9 \ud83d\ude00","progress":0.25},"update_nudge":3}'
    json_member "$body" current tool
    [ "$JSON_KIND" = string ]
    [ "$JSON_VALUE" = 'a"b\c é 😀' ]
    json_member "$body" current progress
    [ "$JSON_KIND" = number ] && [ "$JSON_VALUE" = 0.25 ]
    json_member "$body" current
    [ "$JSON_KIND" = object ]
    json_member '{ "current" : null }' current
    [ "$JSON_KIND" = null ]
    json_member '{"current":{"tool":"\u0000x"}}' current tool
    [ "$JSON_VALUE" = $'\xef\xbf\xbdx' ]
}

@test "the health reader refuses what is not there or not JSON" {
    local body
    for body in '{"current":{"progress":1}}' 'not json' '[{"current":null}]' '' '{"current":' \
        '{"current":{"tool":"bad \x escape"}}' '{"current" 1}'; do
        if json_member "$body" current tool; then
            echo "found a tool in: $body" >&2
            return 1
        fi
    done
}

@test "a status run reads the tool of the engine's job through the reader and the encoder" {
    local tool=$'make "fancy" \\ images · é 😀 \t done'
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    engine_post /api/dev/job "$(jq -cn --arg tool "$tool" '{tool: $tool, seconds: 30}')"
    run_setup status
    assert_status 0
    [ "$(record status | jq -j .current_tool)" = "$tool" ]
    record status | jq -e '.current_progress >= 0 and .current_progress <= 1'
}

# A health answer close to the 64 KiB that the script reads of one, in the shapes that cost a
# reader the most: many small tokens, deep nesting, or a job's tool full of escapes.
big_health() {
    local shape=$1 tool=$2 pad='""'
    case $shape in
        list) pad=[$(printf '0,%.0s' $(seq 1 29000))0] ;;
        nested) pad=$(printf '[%.0s' $(seq 1 29000))$(printf ']%.0s' $(seq 1 29000)) ;;
    esac
    printf '{"status":"ok","pad":%s,"current":{"tool":%s,"progress":0.5}}' "$pad" "$(jq -n --arg tool "$tool" '$tool')"
}

@test "a status run reads the job from a health answer of nearly 64 KiB, whatever its shape" {
    local shape tool body code
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    for shape in list nested escapes; do
        tool="job behind a $shape"
        [ "$shape" != escapes ] || tool=$(printf 'a"\\\nz%.0s' $(seq 1 6500))
        body=$(big_health "$shape" "$tool")
        [ "${#body}" -gt 50000 ] && [ "${#body}" -lt 65536 ]
        engine_post /api/dev/answer "$(jq -cn --arg body "$body" '{path: "/api/health", body: $body}')" >/dev/null
        OUT=$TEST_ROOT/status-$shape.jsonl
        code=0
        # Only a bound for a reader that slows with the square of the answer; no time is measured.
        timeout 60 bash "$SETUP_SCRIPT" status >"$OUT" 2>/dev/null </dev/null || code=$?
        [ "$code" = 0 ] || { echo "status of a $shape answer: exit $code" >&2; return 1; }
        check_records "$OUT"
        [ "$(field status running)" = true ]
        [ "$(record status | jq -j .current_tool)" = "$tool" ]
        [ "$(field status current_progress)" = 0.5 ]
    done
}

@test "paths with quotes, backslashes and non-ASCII reach the page intact" {
    export HOME=$TEST_ROOT/$'ho"me \\ é\nx'
    mkdir -p "$HOME/.corvane/models"
    run_setup uninstall
    assert_status 0
    [ "$(field uninstall msg)" = "The engine is removed. The downloaded models are kept in $HOME/.corvane/models." ]
}
