# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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
