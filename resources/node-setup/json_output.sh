# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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

# Prints one record: emit KEY TEXT ... -- KEY LITERAL ... ++ KEY TEXT ... == KEY TEXTS ...
# Values are texts (through json_str) until "--", JSON literals (numbers, true, false, null)
# after it, texts again after "++". A literal that is not valid JSON is written as null. After
# "==", a value is a JSON array of texts that json_texts made.
emit() {
    local out='' sep='' literal=0 key value
    while [ $# -gt 0 ]; do
        case $1 in
            --) literal=1; shift; continue ;;
            ++) literal=0; shift; continue ;;
            ==) literal=2; shift; continue ;;
        esac
        key=$1
        value=${2-}
        shift
        [ $# -gt 0 ] && shift
        json_str "$key"
        out+="$sep$JSON:"
        if [ "$literal" = 2 ]; then
            out+=$value
        elif [ "$literal" = 1 ]; then
            if [[ $value =~ $LITERAL_RE ]]; then out+=$value; else out+=null; fi
        else
            json_str "$value"
            out+=$JSON
        fi
        sep=,
    done
    printf '{%s}\n' "$out"
}

# Sets JSON to its arguments as a JSON array of texts.
json_texts() {
    local texts='' sep='' value
    for value in "$@"; do
        json_str "$value"
        texts+=$sep$JSON
        sep=,
    done
    JSON="[$texts]"
}

# Sets FILLED to pattern $1 with each "%s" in it replaced by the next of the values after it.
fill_pattern() {
    local rest=$1 value
    shift
    FILLED=
    for value in "$@"; do
        FILLED+=${rest%%"%s"*}$value
        rest=${rest#*"%s"}
    done
    FILLED+=$rest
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
