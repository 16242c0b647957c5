#!/usr/bin/env bash
# Starts the program on a virtual display, initialises the simulated channel, starts the schedule,
# writes 43981 (0xABCD) into Msg 1's data words, and saves a screenshot of the live window;
# then stops, frees and closes it as an operator would.
#   scripts/screenshot.sh [output.png]     (default: docs/images/bcdemo-running.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

output=$(realpath -m "${1:-$root_dir/docs/images/bcdemo-running.png}")

if [ "${BCDEMO_SCREENSHOT_DISPLAY:-}" != 1 ]; then
    ensure_packages "${build_packages[@]}" xvfb xauth xdotool imagemagick
    build_program
    BCDEMO_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$output"
fi

source "$root_dir/scripts/programwindow.sh"
start_program screenshot

click pushButton_InitBC
click pushButton_StartBC
click lineEdit_DataToWrite
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" 43981
click pushButton_Write
sleep 1
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"

close_program
echo "screenshot: saved $output"
