#!/usr/bin/env bash
# Builds engine.tar.gz from the stand-in engine: the binary, the filled-in manifest and the model
# files that setup fetches from inside the archive. The same inputs give the same archive, byte
# for byte: sorted names, fixed owners, times and modes, and gzip without a name or time stamp.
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

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/engine/bin" "$stage/sources/models"

cp "$binary" "$stage/engine/bin/corvane-engine"
if command -v strip >/dev/null 2>&1; then
    strip "$stage/engine/bin/corvane-engine"
fi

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
