# SPDX-License-Identifier: Apache-2.0
# Shared by the screenshot scripts, on an X display: start the program, click the widgets of its
# form by object name, and close it as an operator would.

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

# The first window whose title matches `pattern`, waiting up to 30 s for it, as a first start
# under Wine on a busy machine may take; empty if none.
find_window() {
    local found=
    for _ in $(seq 300); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$found" ] && break
        sleep 0.1
    done
    echo "$found"
}

# The program to start: the Linux build unless the caller names another, such as the Windows
# build under Wine.
[ -n "${bcdemo_command+set}" ] || bcdemo_command=("$build_dir/src/bcdemo")

# Starts the program with SKARNEL_SIM=`$1`: sets `program` (its process) and `window`.
start_program() {
    SKARNEL_SIM="$1" "${bcdemo_command[@]}" &
    program=$!
    window=$(find_window '^Orvantis')
    [ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; kill "$program"; exit 1; }
    sleep 1
}

# Writes 43981 (0xABCD) into Msg 1's data words, as typed into the data field.
write_value() {
    click lineEdit_DataToWrite
    xdotool key --window "$window" ctrl+a
    xdotool type --window "$window" 43981
    click pushButton_Write
}

# Stops, frees and closes the program, and fails unless it ends.
close_program() {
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
}
