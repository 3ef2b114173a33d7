#!/usr/bin/env bash
# Builds engine.tar.gz from the stand-in engine: the binary, the libraries it carries in lib/, the
# filled-in manifest and the model files that setup fetches from inside the archive. The same
# inputs give the same archive, byte for byte: sorted names, fixed owners, times and modes, and
# gzip without a name or time stamp.
#
# The engine runs on every distribution the app runs on, so it may take from the system only
# libraries that all of them have under the same name (SYSTEM_LIBRARIES). A library of the build
# machine's own version (cpp-httplib: Debian 12's is libcpp-httplib.so.0.11, which later releases
# do not have) goes into the archive's lib/, where the program's RUNPATH ($ORIGIN/../lib) finds it.
# Any other library the program or a carried library needs stops the build.
#
#   devengine/pack.sh PATH-OF-corvane-devengine OUTPUT.tar.gz
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH-OF-corvane-devengine OUTPUT.tar.gz" >&2
    exit 2
fi
binary=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)

# Sonames every distribution the app runs on has: the C and C++ runtimes, and the compression
# and TLS libraries the app's own dependencies (GTK, libcurl) pull in everywhere.
SYSTEM_LIBRARIES='ld-linux-x86-64.so.2 ld-linux-aarch64.so.1 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0
    librt.so.1 libstdc++.so.6 libgcc_s.so.1 libz.so.1 libssl.so.3 libcrypto.so.3 libbrotlicommon.so.1
    libbrotlidec.so.1 libbrotlienc.so.1'
# A sanitizer build's engine runs only on the machine that built it, beside the compiler's own
# runtimes.
if [ "${CORVANE_PACK_SANITIZED:-}" = 1 ]; then
    SYSTEM_LIBRARIES="$SYSTEM_LIBRARIES libasan.so.* libubsan.so.* liblsan.so.*"
fi
# Sonames (patterns) the archive carries in lib/.
CARRIED_LIBRARIES='libcpp-httplib.so.*'
# shellcheck disable=SC2016 # the dynamic loader reads $ORIGIN
RUNPATH='$ORIGIN/../lib'

fail() {
    echo "pack.sh: $*" >&2
    exit 1
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/engine/bin" "$stage/engine/lib" "$stage/sources/models"

cp "$binary" "$stage/engine/bin/corvane-engine"
if command -v strip >/dev/null 2>&1; then
    strip "$stage/engine/bin/corvane-engine"
fi

command -v readelf >/dev/null || fail "readelf is missing (binutils)"
# The dynamic entries of kind $2 (NEEDED, RUNPATH) of ELF file $1, one a line.
dynamic() { LC_ALL=C readelf -d "$1" | sed -n "s/.*($2) .*\[\(.*\)\]\$/\1/p"; }
is_listed() {
    local name=$1 pattern
    for pattern in $2; do
        # shellcheck disable=SC2254 # the lists hold patterns
        case $name in $pattern) return 0 ;; esac
    done
    return 1
}

# Copies the carried libraries the program needs into lib/ and fails on any library that is
# neither carried nor on every system. A carried library's own needs are checked the same way.
carry_libraries() {
    local program=$1 queue=("$1") file name path
    while [ "${#queue[@]}" -gt 0 ]; do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        for name in $(dynamic "$file" NEEDED); do
            is_listed "$name" "$SYSTEM_LIBRARIES" && continue
            is_listed "$name" "$CARRIED_LIBRARIES" ||
                fail "the engine needs $name, which is neither on every system nor carried in the archive: link it in, or list it in devengine/pack.sh"
            [ -e "$stage/engine/lib/$name" ] && continue
            path=$(LC_ALL=C ldd "$binary" | awk -v name="$name" '$1 == name && $2 == "=>" && $3 ~ /^\// { print $3; exit }')
            [ -n "$path" ] || fail "$name, which the engine carries, is not installed on this machine"
            cp -L "$path" "$stage/engine/lib/$name"
            queue+=("$stage/engine/lib/$name")
        done
    done
    if [ -n "$(ls -A "$stage/engine/lib")" ] && [ "$(dynamic "$program" RUNPATH)" != "$RUNPATH" ]; then
        fail "the engine carries libraries in lib/, but its RUNPATH is '$(dynamic "$program" RUNPATH)', not '$RUNPATH'"
    fi
}
carry_libraries "$stage/engine/bin/corvane-engine"
rmdir "$stage/engine/lib" 2>/dev/null || true

sha256() { sha256sum "$1" | cut -d' ' -f1; }
size() { wc -c <"$1" | tr -d ' '; }

version=$("$stage/engine/bin/corvane-engine" --version)
platform="$(uname -s | tr '[:upper:]' '[:lower:]')-$(uname -m)"
engine_file="$stage/engine/bin/corvane-engine"

{
    echo "# Corvane engine archive"
    while read -r kind rest; do
        case $kind in
            '' | '#'*) ;;
            format)
                echo "format $rest"
                echo "version $version"
                echo "platform $platform"
                echo "binary bin/corvane-engine $(size "$engine_file") $(sha256 "$engine_file")"
                for library in "$stage"/engine/lib/*; do
                    [ -f "$library" ] || continue
                    echo "library lib/${library##*/} $(size "$library") $(sha256 "$library")"
                done
                ;;
            model)
                read -r profile role file <<<"$rest"
                source_file="$here/models/$file"
                cp "$source_file" "$stage/sources/models/$file"
                echo "model $profile $role $file $(size "$source_file") $(sha256 "$source_file") models/$file"
                ;;
            *) echo "$kind $rest" ;;
        esac
    done <"$here/manifest.in"
} >"$stage/engine/manifest"

mkdir -p "$(dirname "$output")"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --mode='u=rwX,go=rX' --format=gnu \
    -C "$stage" -cf - engine sources | gzip -n -9 >"$output.tmp"
mv "$output.tmp" "$output"
