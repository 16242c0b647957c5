#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/build-qt-windows.sh hands its caller the Qt folder on standard output and nothing else,
# also on the path that adds the source entries, installs, downloads, unpacks and builds, where
# every command it runs talks on standard output. apt-get, dpkg-source, dpkg-query, cmake, id and
# the cross compiler are stood in for; the apt configuration points at files of the test's own.
set -uo pipefail
script=$(dirname "$0")/../../scripts/build-qt-windows.sh
scratch=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$scratch/bin" "$scratch/apt/sources.list.d"
cat >"$scratch/apt/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
SOURCES
echo "deb http://deb.debian.org/debian-security bookworm-security main" >"$scratch/apt/sources.list"
cat >"$scratch/apt.conf" <<CONF
Dir::Etc::sourcelist "$scratch/apt/sources.list";
Dir::Etc::sourceparts "$scratch/apt/sources.list.d";
CONF

# stand_in <command> <shell body>: a command on PATH that runs the body.
stand_in() {
    printf '#!/bin/bash\n%s\n' "$2" >"$scratch/bin/$1"
    chmod +x "$scratch/bin/$1"
}
# apt knows the source once a source entry is there and apt-get update has run.
stand_in apt-get '
case "$1 $2" in
    "update "*) echo "Get:1 http://deb.debian.org/debian bookworm InRelease"
                echo "Reading package lists..."
                touch "'"$scratch"'/updated" ;;
    "install "*) echo "Setting up ninja-build (1.11.1-1) ..." ;;
    "source --print-uris")
        [ -e "'"$scratch"'/updated" ] || exit 0
        echo "Reading package lists..."
        echo "'\''http://deb.debian.org/debian/pool/main/q/qt6-base/qt6-base_6.4.2%2bdfsg-10.dsc'\'' qt6-base_6.4.2+dfsg-10.dsc 3000 SHA256:00" ;;
    "source --download-only")
        echo "Need to get 48.2 MB of source archives."
        echo "Get:1 http://deb.debian.org/debian bookworm/main qt6-base 6.4.2+dfsg-10 (dsc)"
        touch qt6-base_6.4.2+dfsg-10.dsc ;;
    *) exit 100 ;;
esac'
stand_in dpkg-source 'echo "dpkg-source: info: extracting qt6-base in source"; mkdir -p source'
# Every package installed but ninja-build, so that apt-get install runs.
stand_in dpkg-query '
case "$*" in
    *Status*ninja-build) ;;
    *Status*) echo "install ok installed" ;;
    *Version*) echo "6.4.2+dfsg-1" ;;
esac'
stand_in cmake 'echo "-- Configuring done"'
stand_in x86_64-w64-mingw32-g++-posix 'echo "x86_64-w64-mingw32-g++-posix (GCC) 12-posix"'
stand_in dpkg-architecture 'echo x86_64-linux-gnu'
stand_in id 'echo "${AS_USER:-0}"'

# Starts the script as the user `$1` (0 for root); finish_script waits for it and sets $output,
# $errors and $status.
start_script() {
    env AS_USER="$1" PATH="$scratch/bin:$PATH" APT_CONFIG="$scratch/apt.conf" \
        QT_WINDOWS_CACHE="$scratch/cache" bash "$script" >"$scratch/stdout" 2>"$scratch/stderr" &
    running=$!
}
finish_script() {
    wait "$running"
    status=$?
    output=$(cat "$scratch/stdout")
    errors=$(cat "$scratch/stderr")
}
run_script() { start_script "$1"; finish_script; }
# Waits up to 30 s for the file `$1` to hold the text `$2`.
wait_for_text() {
    for _ in $(seq 300); do
        grep -qF "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
prefix_line="^$scratch/cache/qt-6\.4\.2\+dfsg-10-[0-9a-f]{16}/prefix$"

# Another user is told what to run as root, and gets nothing to take as a folder.
run_script 1000
[ "$status" -eq 1 ] || fail "as another user: exit status $status, not 1"
[ -z "$output" ] || fail "as another user, standard output holds: $output"
[[ $errors == *"Types: deb-src"*"deb-src http://deb.debian.org/debian-security"* ]] \
    || fail "as another user, the entries to add are not shown: $errors"

# As root on a fresh machine: entries added, packages installed, source fetched, Qt built.
run_script 0
[ "$status" -eq 0 ] || fail "as root: exit status $status: $errors"
grep -qxE "$prefix_line" <<<"$output" && [ "$(wc -l <<<"$output")" -eq 1 ] \
    || fail "as root, standard output is not the Qt folder alone:"$'\n'"$output"
for said in "Get:1 http://deb.debian.org/debian bookworm InRelease" "Setting up ninja-build" \
            "Need to get 48.2 MB" "dpkg-source: info: extracting" "signed index"; do
    [[ $errors == *"$said"* ]] || fail "as root, standard error lacks '$said': $errors"
done
grep -qx 'Types: deb-src' "$scratch/apt/sources.list.d/bcdemo-qt-source.sources" \
    && grep -qx 'deb-src http://deb.debian.org/debian-security bookworm-security main' \
        "$scratch/apt/sources.list.d/bcdemo-qt-source.sources" \
    || fail "the source entries do not mirror the binary ones"
first=$output

# The cache is full: the same folder, alone. While another build holds the lock, the script
# says what it waits for, and goes on once the lock is free.
lock=${first%/prefix}.lock
flock "$lock" sh -c "echo held >'$scratch/holder'; until [ -e '$scratch/release' ]; do sleep 0.1; done" &
holder=$!
wait_for_text "$scratch/holder" held || fail "the test's own holder of the lock did not take it"
start_script 0
wait_for_text "$scratch/stderr" "waiting for another build" \
    || fail "the wait for the lock is not told: $(cat "$scratch/stderr")"
touch "$scratch/release"
finish_script
[ "$status" -eq 0 ] && [ "$output" = "$first" ] \
    || fail "the second run printed '$output' (status $status), not the folder of the first"
[[ $errors == *"$lock"* ]] || fail "the wait does not name the lock it waits for: $errors"

[ "$failures" -eq 0 ] && echo "build-qt-windows: prints the Qt folder alone on standard output"
[ "$failures" -eq 0 ]
