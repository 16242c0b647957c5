#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/start.sh with a display that does not open says so and stops at once, before it
# installs or builds anything; with one that opens it goes on to do so. apt-get, dpkg-query and
# cmake are stood in for by commands that only note that they ran.
set -uo pipefail
start=$(dirname "$0")/../../scripts/start.sh
scratch=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server"; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir "$scratch/bin"
for tool in apt-get dpkg-query cmake; do
    printf '#!/bin/sh\ntouch "%s/installed-or-built"\nexit 1\n' "$scratch" >"$scratch/bin/$tool"
    chmod +x "$scratch/bin/$tool"
done

# A display number no X server has here, and whose TCP port nothing listens on.
number=1
while [ -e "/tmp/.X11-unix/X$number" ] || (: <"/dev/tcp/127.0.0.1/$((6000 + number))") 2>/dev/null; do
    number=$((number + 1))
done

# Runs start.sh with the given environment; sets $output and $status.
run_start() {
    rm -f "$scratch/installed-or-built"
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$scratch/bin:$PATH" "$@" bash "$start" 2>&1)
    status=$?
}

# environment | what the message must say
while IFS='|' read -r environment expected; do
    # shellcheck disable=SC2086 # the environment is separate words
    run_start $environment
    [ "$status" -eq 1 ] || fail "$environment: exit status $status, not 1"
    [ ! -e "$scratch/installed-or-built" ] || fail "$environment: installed or built before refusing"
    [[ $output == *"$expected"*"xvfb-run -a"* ]] \
        || fail "$environment: the message lacks '$expected' or the way out:"$'\n'"$output"
done <<TABLE
|No display found.
DISPLAY=:$number|The display DISPLAY=:$number does not open
DISPLAY=unix:$number.0|The display DISPLAY=unix:$number.0 does not open
DISPLAY=127.0.0.1:$number|The display DISPLAY=127.0.0.1:$number does not open
DISPLAY=nonsense|The display DISPLAY=nonsense does not open
WAYLAND_DISPLAY=wayland-$number XDG_RUNTIME_DIR=$scratch|WAYLAND_DISPLAY=wayland-$number does not open
TABLE

# A TCP port that answers, but not as an X server does: a web server, or a proxy.
python3 -c '
import os, socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(sys.argv[1] + ".new", "w") as port:
    port.write(str(listener.getsockname()[1] - 6000))
os.rename(sys.argv[1] + ".new", sys.argv[1])
connection, _ = listener.accept()
connection.recv(12)
connection.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
' "$scratch/web" &
server=$!
for _ in $(seq 100); do [ -s "$scratch/web" ] && break; sleep 0.1; done
if [ -s "$scratch/web" ] && [ "$(cat "$scratch/web")" -ge 0 ]; then
    run_start DISPLAY="127.0.0.1:$(cat "$scratch/web")"
    [ "$status" -eq 1 ] && [ ! -e "$scratch/installed-or-built" ] \
        || fail "a web server taken for an X server:"$'\n'"$output"
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
server=

# A display that opens: a virtual X server of its own, where one is installed, locally and
# over TCP.
if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -listen tcp 3>"$scratch/display" 2>/dev/null &
    server=$!
    for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    if [ ! -s "$scratch/display" ]; then
        fail "Xvfb did not start"
    else
        for display in ":$(cat "$scratch/display")" "127.0.0.1:$(cat "$scratch/display").0"; do
            run_start DISPLAY="$display"
            [ -e "$scratch/installed-or-built" ] || fail "with the display $display, which" \
                "opens, start.sh did not go on to install and build:"$'\n'"$output"
        done
    fi
else
    echo "start.sh display check: no Xvfb here, a display that opens is not tried"
fi

[ "$failures" -eq 0 ] && echo "start.sh display check: all checks passed"
[ "$failures" -eq 0 ]
