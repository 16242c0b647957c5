#!/usr/bin/env bash
# Builds the program and starts it on the simulated 1553 card. Without a display it says what to
# run instead, before installing or building anything.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    scripts=$(dirname "$0")
    echo "No display found. To see the window on a virtual display, run:" >&2
    echo "  xvfb-run -a $0     (xvfb-run comes with: apt-get install -y xvfb xauth)" >&2
    echo "or save a picture of the running window, made on a virtual display, with:" >&2
    echo "  $scripts/screenshot.sh out.png" >&2
    exit 1
fi

ensure_packages "${build_packages[@]}"
build_program
exec "$build_dir/src/bcdemo" "$@"
