#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts the program on a virtual display, initialises the simulated channel, starts the schedule,
# writes 43981 (0xABCD) into Msg 1's data words, and saves a screenshot of the live window;
# then stops, frees and closes it as an operator would.
#   scripts/screenshot.sh [output.png]           (default: docs/images/bcdemo-running.png)
# With --faults, RT 3 is busy and RT 1 answers bus A with parity errors, "Message Retry" is
# checked, so that each RT 1 transfer is recovered on bus B; nothing is written:
#   scripts/screenshot.sh --faults [output.png]  (default: docs/images/bcdemo-faults.png)
# With --windows, the same as the first of bcdemo.exe, the Windows build, run from its folder
# under Wine in a new prefix, as a user's own has nothing copied in (scripts/test-windows.sh
# builds it):
#   scripts/screenshot.sh --windows [output.png] (default: docs/images/bcdemo-windows.png)
# The program runs with the SKARNEL_SIM settings of the environment, card=screenshot when there
# are none, so that a card of another name runs beside it: SKARNEL_SIM=card=NAME.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$root_dir/scripts/windows.sh"

faults=
windows=
picture=running
case "${1:-}" in
    --faults) faults=1; picture=faults; shift ;;
    --windows) windows=1; picture=windows; shift ;;
esac
output=$(realpath -m "${1:-$root_dir/docs/images/bcdemo-$picture.png}")

if [ "${BCDEMO_SCREENSHOT_DISPLAY:-}" != 1 ]; then
    if [ -n "$windows" ]; then
        ensure_packages "${windows_packages[@]}" imagemagick
        build_windows
    else
        ensure_packages "${build_packages[@]}" xvfb xauth xdotool imagemagick
        configure_tree "$build_dir"
        build_targets "$build_dir" bcdemo
    fi
    BCDEMO_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" \
        ${faults:+--faults} ${windows:+--windows} "$output"
fi

if [ -n "$windows" ]; then
    start_wine "$(mktemp -d)"
    trap 'stop_wine; rm -rf "$WINEPREFIX"' EXIT
    bcdemo_command=(env -u WINEPATH "$wine" "$deploy_dir/bcdemo.exe")
fi
source "$root_dir/scripts/programwindow.sh"

settings=${SKARNEL_SIM:-card=screenshot}
[ -z "$faults" ] || settings+=";busy=3;worderror=1:A"
start_program "$settings"

[ -z "$faults" ] || click checkBox_Retry
click pushButton_InitBC
click pushButton_StartBC
[ -n "$faults" ] || write_value
sleep 1
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"

close_program
echo "screenshot: saved $output"
