#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts the program and the bus analyzer on one virtual display and one card of their own,
# initialises the program with Message Retry, starts the schedule, makes RT 3 silent on bus A
# with `skbus set`, selects an attempt in the analyzer, and saves a picture of both windows
# side by side: the no-response attempts in red, each grouped with its retry on bus B, which the
# timeline draws from lane A to lane B. Then closes the analyzer and stops, frees and closes the
# program.
#   scripts/screenshot-busview.sh [output.png]     (default: docs/images/skbusview.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

output=$(realpath -m "${1:-$root_dir/docs/images/skbusview.png}")

if [ "${BCDEMO_SCREENSHOT_DISPLAY:-}" != 1 ]; then
    ensure_packages "${build_packages[@]}" xvfb xauth xdotool imagemagick
    configure_tree "$build_dir"
    build_targets "$build_dir" bcdemo skbusview skbus
    BCDEMO_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 2400x1200x24" "$0" "$output"
fi

source "$root_dir/scripts/programwindow.sh"
card="screenshot-busview-$$"
start_program "card=$card"
"$build_dir/tools/skbusview/skbusview" --card "$card" &
analyzer=$!
analyzer_window=$(find_window 'skbusview$')
[ -n "$analyzer_window" ] || { echo "screenshot: the analyzer did not appear" >&2; kill "$analyzer"; exit 1; }
xdotool windowmove "$analyzer_window" 970 0 windowsize "$analyzer_window" 1400 1000
sleep 1

click checkBox_Retry
click pushButton_InitBC
click pushButton_StartBC
sleep 1
"$build_dir/tools/skbus/skbus" set --card "$card" silentA=3
sleep 2
# An attempt near the end of the table: the timeline shows its frame, the detail pane its words.
xdotool mousemove --window "$analyzer_window" 420 520 click 1
sleep 1.5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
import -window "$window" "$scratch/program.png"
import -window "$analyzer_window" "$scratch/analyzer.png"
mkdir -p "$(dirname "$output")"
convert -size 2398x1032 xc:'#2b3036' \
    "$scratch/program.png" -geometry +16+16 -composite \
    "$scratch/analyzer.png" -geometry +982+16 -composite "$output"

kill "$analyzer"
wait "$analyzer" || true
close_program
echo "screenshot: saved $output"
