#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the program and the bus tools and starts the program on the simulated 1553 card.
# Without a display that opens it says what to run instead, before installing or building
# anything.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Whether an X server answers at $DISPLAY: a local display ([unix]:N) is the server's socket
# /tmp/.X11-unix/XN; any other (host:N, as ssh -X forwards it) must answer, on the TCP port
# 6000 + N of host, the opening of an X connection (byte order, protocol 11.0, no
# authorisation) as an X server does, with a first byte of 0, 1 or 2 (failed, success,
# authenticate), since a proxy or firewall may take the connection itself.
x_display_opens() {
    local host=${DISPLAY%:*} number=${DISPLAY##*:}
    number=${number%%.*}
    [[ $DISPLAY == *:* && $number =~ ^[0-9]+$ ]] || return 1
    if [ -z "$host" ] || [ "$host" = unix ]; then
        [ -S "/tmp/.X11-unix/X$number" ]
    else
        # shellcheck disable=SC2016 # expanded by the inner shell
        timeout 3 bash -c 'exec 3<>"/dev/tcp/$1/$2" && printf "l\0\13\0\0\0\0\0\0\0\0\0" >&3 &&
                           [[ $(head -c 1 <&3 | od -An -tu1) =~ ^\ *[012]$ ]]' \
            display-probe "$host" $((6000 + number)) 2>/dev/null
    fi
}

# Whether the Wayland compositor's socket of $WAYLAND_DISPLAY is there.
wayland_display_opens() {
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
    [ -S "$socket" ]
}

if [ -n "${DISPLAY:-}" ]; then
    x_display_opens || display_problem="The display DISPLAY=$DISPLAY does not open: no X server answers there."
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
    wayland_display_opens \
        || display_problem="The display WAYLAND_DISPLAY=$WAYLAND_DISPLAY does not open: its socket is not there."
else
    display_problem="No display found."
fi
if [ -n "${display_problem:-}" ]; then
    scripts=$(dirname "$0")
    echo "$display_problem To see the window on a virtual display, run:" >&2
    echo "  xvfb-run -a $0     (xvfb-run comes with: apt-get install -y xvfb xauth)" >&2
    echo "or save a picture of the running window, made on a virtual display, with:" >&2
    echo "  $scripts/screenshot.sh out.png" >&2
    exit 1
fi

ensure_packages "${build_packages[@]}"
build_program
exec "$build_dir/src/bcdemo" "$@"
