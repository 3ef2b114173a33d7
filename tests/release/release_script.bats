#!/usr/bin/env bats
# scripts/release says why it cannot make a release, before it builds anything.

setup() {
    RELEASE=$BATS_TEST_DIRNAME/../../scripts/release
    ROOT=$(mktemp -d)
    minisign -G -W -p "$ROOT/plain.pub" -s "$ROOT/plain.sec" >/dev/null
    export CORVANE_SIGNING_KEY=$ROOT/plain.sec CORVANE_RELEASE_URL=http://127.0.0.1:9/releases
    # Nothing may be built: a build folder that cannot be made would show it.
    export CORVANE_RELEASE_BUILD=/dev/null/build
}
teardown() { rm -rf "$ROOT"; }

@test "each refusal names its reason and builds nothing" {
    mkdir "$ROOT/full" && touch "$ROOT/full/old.tar.gz" && touch "$ROOT/file"
    local cases=(
        "1.2|$ROOT/out|'1.2' is not a semantic version"
        "v1.2.3|$ROOT/out|'v1.2.3' is not a semantic version"
        "1.02.3|$ROOT/out|'1.02.3' is not a semantic version"
        "1.2.3|$ROOT/full|$ROOT/full is not empty"
        "1.2.3|$ROOT/file|$ROOT/file exists and is not a folder"
    )
    local each version out message
    for each in "${cases[@]}"; do
        IFS='|' read -r version out message <<<"$each"
        run "$RELEASE" "$version" "$out"
        [ "$status" -eq 1 ] || { echo "$each: exit $status" >&2; return 1; }
        [[ $output == *"$message"* ]] || { echo "$each: $output" >&2; return 1; }
        [ ! -e "$ROOT/out" ]
    done

    CORVANE_SIGNING_KEY=$ROOT/missing.sec run "$RELEASE" 1.2.3 "$ROOT/out"
    [ "$status" -eq 1 ] && [[ $output == *"signing key $ROOT/missing.sec does not exist"* ]]
    CORVANE_SIGNING_KEY='' run "$RELEASE" 1.2.3 "$ROOT/out"
    [ "$status" -eq 1 ] && [[ $output == *"CORVANE_SIGNING_KEY is not set"* ]]
    # A key with a password names scrypt as its key derivation ("Sc" after "Ed"); making a real
    # one takes a gigabyte and many seconds of scrypt, so the plain key is relabelled.
    { sed -n 1p "$ROOT/plain.sec"; sed -n 2p "$ROOT/plain.sec" | base64 -d | { printf EdSc; tail -c +5; } | base64 -w0; echo; } \
        >"$ROOT/locked.sec"
    CORVANE_SIGNING_KEY=$ROOT/locked.sec run "$RELEASE" 1.2.3 "$ROOT/out" </dev/null
    [ "$status" -eq 1 ] && [[ $output == *"needs a password"* ]]
    CORVANE_SIGNING_KEY=$ROOT/plain.pub run "$RELEASE" 1.2.3 "$ROOT/out"
    [ "$status" -eq 1 ] && [[ $output == *"is not a minisign secret key"* ]]
    CORVANE_RELEASE_URL='' run "$RELEASE" 1.2.3 "$ROOT/out"
    [ "$status" -eq 1 ] && [[ $output == *"CORVANE_RELEASE_URL is not set"* ]]
    [ ! -e "$ROOT/out" ]
}

@test "pre-releases and build metadata are versions too" {
    local version
    # An empty OUT_DIR is fine; the build folder that cannot be made stops it after the checks.
    mkdir "$ROOT/empty"
    for version in 1.2.3 1.0.0-rc.1 2.0.0-beta.11+build.7 0.0.1-0.x-y; do
        run "$RELEASE" "$version" "$ROOT/empty"
        [[ $output != *"not a semantic version"* ]] || { echo "$version: $output" >&2; return 1; }
        [[ $output == *"cannot make the build folder /dev/null/build"* ]] || { echo "$version: $output" >&2; return 1; }
    done
}
