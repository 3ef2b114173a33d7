# shellcheck shell=bash
# Sourced by node-setup.sh.
#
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
