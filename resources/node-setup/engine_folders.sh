# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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

# Prints engines/NAME when the link $1 leads to NAME, a folder of this script's own: a folder
# right under engines/ that is no link itself. Found by what the link leads to, not by its text,
# which may be absolute, start with ./ or end in /.
own_engine_at() {
    local folder
    [ -L "$1" ] || return 1
    for folder in "$ENGINES"/*; do
        if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$folder" -ef "$1" ]; then
            printf 'engines/%s' "${folder##*/}"
            return 0
        fi
    done
    return 1
}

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
        previous=$(own_engine_at "$ENGINE_DIR")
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
# cut before the old engine left the path, where it still is. A link that leads anywhere but to a
# folder of this script's own under engines/ is not followed.
undo_switch() {
    local previous
    [ -L "$ENGINE_PREVIOUS" ] || return 0
    if previous=$(own_engine_at "$ENGINE_PREVIOUS"); then
        point_link "$ENGINE_DIR" "$previous" || return 1
    elif [ -e "$ENGINE_PREVIOUS" ]; then
        log "$ENGINE_PREVIOUS leads to no engine folder of this setup's; the engine in use stays"
    fi
    rm -f "$ENGINE_PREVIOUS"
    flush "$CORV"
    remove_unused_engines
}

# Engine folders that neither the engine path nor engine.previous leads to, and the links and
# folders that an older version of this script left in the middle of a swap. Only what is this
# script's own goes: nothing through a linked engines/, and no linked engine folder.
remove_unused_engines() {
    local folder
    rm -f "$CORV"/.link.*
    if [ -f "$ENGINE_DIR/manifest" ]; then rm -rf "$ENGINE_DIR.old" "$ENGINE_DIR.new"; fi
    [ -d "$ENGINES" ] && [ ! -L "$ENGINES" ] || return 0
    for folder in "$ENGINES"/*; do
        if [ -L "$folder" ] || [ ! -e "$folder" ]; then continue; fi
        if [ "$folder" -ef "$ENGINE_DIR" ] || [ "$folder" -ef "$ENGINE_PREVIOUS" ]; then continue; fi
        rm -rf "$folder"
    done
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
    release_lock
}
