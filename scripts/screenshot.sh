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

form="$root_dir/src/mainwindow.ui"

# Centre of a widget of the form in window coordinates: its geometry plus that of every
# enclosing widget. The form's menu bar has no menus and so takes no height.
centre() {
    awk -v target="$1" '
        /<widget / { depth++; match($0, /name="[^"]*"/); name[depth] = substr($0, RSTART + 6, RLENGTH - 7) }
        /<\/widget>/ { depth-- }
        /<property name="geometry">/ { inGeometry = 1 }
        inGeometry && /<x>/ { gsub(/[^0-9]/, ""); x[depth] = $0 }
        inGeometry && /<y>/ { gsub(/[^0-9]/, ""); y[depth] = $0 }
        inGeometry && /<width>/ { gsub(/[^0-9]/, ""); w[depth] = $0 }
        inGeometry && /<height>/ {
            gsub(/[^0-9]/, ""); h[depth] = $0; inGeometry = 0
            if (name[depth] == target) {
                cx = int(w[depth] / 2); cy = int(h[depth] / 2)
                for (d = 2; d <= depth; d++) { cx += x[d]; cy += y[d] }
                print cx, cy; exit
            }
        }' "$form"
}

click() {
    # shellcheck disable=SC2046
    xdotool mousemove --window "$window" $(centre "$1") click 1
    sleep 0.3
}

SKARNEL_SIM=card=screenshot "$build_dir/src/bcdemo" &
program=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Orvantis' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; kill "$program"; exit 1; }
sleep 1

click pushButton_InitBC
click pushButton_StartBC
click lineEdit_DataToWrite
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" 43981
click pushButton_Write
sleep 1
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"

click pushButton_StopBC
click pushButton_FreeChannel
click pushButton_Close
for _ in $(seq 50); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
    echo "screenshot: the window did not close after Stop, Free and Close" >&2
    kill "$program"
    exit 1
fi
echo "screenshot: saved $output"
