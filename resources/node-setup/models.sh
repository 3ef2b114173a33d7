# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# The engine's models: checked on disk, downloaded (resumed after a stall or a broken
# connection), and for an update staged beside the ones in use and swapped in.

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

# The download that runs when the run ends is stopped; its part file stays for the next run.
stop_download() {
    [ -n "$DOWNLOAD_PID" ] || return 0
    kill "$DOWNLOAD_PID" 2>/dev/null
    wait "$DOWNLOAD_PID" 2>/dev/null
    DOWNLOAD_PID=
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
    on_exit_do stop_download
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
    on_exit_skip stop_download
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

# A linked models.old is not of this script's making: its files are someone else's, neither
# moved nor removed.
models_old_own() {
    [ ! -L "$MODELS_OLD" ] && return 0
    log "$MODELS_OLD is a link, not a folder of this setup's; it is left as it is"
    return 1
}

# True when a model that check_models_on_disk did not find comes from a download server; the
# ones in the archive or on a local mirror (file://) cost no traffic.
models_to_download() {
    local i
    for ((i = 0; i < ${#MODEL_FILE[@]}; i++)); do
        [ -z "${MODEL_FOUND[i]}" ] || continue
        case ${MODEL_SOURCE[i]} in https://*) return 0 ;; esac
    done
    return 1
}

# models.old left by an update: a model whose place in models is empty goes back (a rollback
# that could not finish), one that was replaced (the new engine had taken over) goes away.
recover_old_models() {
    local old
    [ -d "$MODELS_OLD" ] && models_old_own || return 0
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
    if [ -n "${CORVANE_NO_DOWNLOADS-}" ] && models_to_download; then
        say models warn "Nothing was changed: $(gb "$NEED" 1) GB of models would be downloaded, and downloads are to wait"
        exit "$EXIT_WOULD_DOWNLOAD"
    fi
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
    models_old_own || return 1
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
    [ -d "$MODELS_OLD" ] && models_old_own || return 0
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
