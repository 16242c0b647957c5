#!/usr/bin/env bash
# Starts the program on a virtual display, initialises the simulated channel, starts the schedule,
# writes 43981 (0xABCD) into Msg 1's data words, and saves a screenshot of the live window;
# then stops, frees and closes it as an operator would.
#   scripts/screenshot.sh [output.png]           (default: docs/images/bcdemo-running.png)
# With --faults, RT 3 is busy and RT 1 answers bus A with parity errors, "Message Retry" is
# checked, so that each RT 1 transfer is recovered on bus B; nothing is written:
#   scripts/screenshot.sh --faults [output.png]  (default: docs/images/bcdemo-faults.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

faults=
picture=running
if [ "${1:-}" = --faults ]; then
    faults=1
    picture=faults
    shift
fi
output=$(realpath -m "${1:-$root_dir/docs/images/bcdemo-$picture.png}")

if [ "${BCDEMO_SCREENSHOT_DISPLAY:-}" != 1 ]; then
    ensure_packages "${build_packages[@]}" xvfb xauth xdotool imagemagick
    configure_tree "$build_dir"
    build_targets "$build_dir" bcdemo
    BCDEMO_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" \
        ${faults:+--faults} "$output"
fi

source "$root_dir/scripts/programwindow.sh"

settings=card=screenshot
[ -z "$faults" ] || settings+=";busy=3;worderror=1:A"
start_program "$settings"

[ -z "$faults" ] || click checkBox_Retry
click pushButton_InitBC
click pushButton_StartBC
if [ -z "$faults" ]; then
    click lineEdit_DataToWrite
    xdotool key --window "$window" ctrl+a
    xdotool type --window "$window" 43981
    click pushButton_Write
fi
sleep 1
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"

close_program
echo "screenshot: saved $output"
