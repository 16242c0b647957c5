#!/usr/bin/env bash
# Builds the program and starts it on the simulated 1553 card.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}"
build_tree "$build_dir"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found. To see the window on a virtual display, run:" >&2
    echo "  xvfb-run -a $0     (xvfb-run comes with: apt-get install -y xvfb xauth)" >&2
    exit 1
fi
exec "$build_dir/src/bcdemo" "$@"
