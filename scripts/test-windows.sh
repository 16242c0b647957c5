#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The program on Windows: cross-builds bcdemo.exe, skarnel.dll, the window tests and skclient.exe
# with MinGW-w64 against Qt for Windows (built once from Debian's source and cached by
# scripts/build-qt-windows.sh), then checks them, most under Wine on a virtual display:
#   - with the cross toolchain's object dumper: skarnel.dll exports exactly the operations of
#     skarnel.def at their ordinals, its test build those and the control operations by name;
#     skclient.exe imports every operation by ordinal and bcdemo.exe those it uses, none by
#     name; bcdemo.exe is a window program; the program's folder holds every DLL it loads
#   - the window tests, run by CTest under Wine beside the test build of skarnel.dll
#   - skclient.exe runs the demonstration schedule
#   - bcdemo.exe from its folder: its window appears, Initialize BC, Start BC, Write, Stop BC,
#     Free Channel and Close driven by its buttons, and it ends
#   - the installer: a silent install, the Start-menu entry, the installed program's window, a
#     silent uninstall that leaves nothing behind
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$root_dir/scripts/windows.sh"

if [ "${BCDEMO_WINDOWS_DISPLAY:-}" != 1 ]; then
    ensure_packages "${windows_packages[@]}"
    BCDEMO_WINDOWS_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

build_windows

objdump=x86_64-w64-mingw32-objdump
failed=0
fail() {
    echo "test-windows: $*" >&2
    failed=1
}

# "name ordinal" lines of the exports that have a name, sorted: what the DLL's name table gives,
# each name's ordinal being its index plus the ordinal base.
named_exports() {
    "$objdump" -p "$1" | awk '
        /^Export Address Table -- Ordinal Base/ { base = $NF }
        /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
        names && /^\t\[ *[0-9]+\] / { sub(/^\t\[ */, ""); split($0, f, /\] /); print f[2], f[1] + base }
        names && /^$/ { names = 0 }' | sort
}

# Every ordinal of the DLL's export address table, named or not, in order.
exported_ordinals() {
    "$objdump" -p "$1" | sed -n 's/^\t\[ *[0-9]*\] +base\[ *\([0-9]*\)\].*/\1/p' | sort -n
}

# The program's import entries from skarnel.dll: "<hint/ordinal in hex> <member name>", where an
# import by ordinal has the high bit of its entry set and no name.
skarnel_imports() {
    "$objdump" -p "$1" | awk '
        /^\tDLL Name: / { inside = ($3 == "skarnel.dll"); next }
        inside && /^\t[0-9a-f]+\t/ { print $1, $2, $3 }
        inside && /^$/ { inside = 0 }'
}

# What skarnel.def promises, as "name ordinal" lines, and its ordinals alone.
expected=$(awk '$2 ~ /^@[0-9]+$/ { print $1, substr($2, 2) }' "$root_dir/src/bcapi/skarnel.def" \
    | sort)
expected_ordinals=$(echo "$expected" | awk '{ print $2 }' | sort -n)
operations=$(echo "$expected" | wc -l)

[ "$(named_exports "$windows_dir/skarnel.dll")" = "$expected" ] \
    || fail "skarnel.dll names other exports than skarnel.def:$(diff <(echo "$expected") \
        <(named_exports "$windows_dir/skarnel.dll") | grep '^[<>]')"
[ "$(exported_ordinals "$windows_dir/skarnel.dll")" = "$expected_ordinals" ] \
    || fail "skarnel.dll exports other ordinals than skarnel.def:" \
        $(exported_ordinals "$windows_dir/skarnel.dll")

# The test build: the same ordinals under the same names, and the control operations of
# skarnel_sim.h by name at ordinals of their own.
controls=$(grep -o '^SKAPI [^(]*sksim[A-Za-z0-9_]*(' "$root_dir/simcard/skarnel_sim.h" \
    | sed 's/.*\(sksim[A-Za-z0-9_]*\)(/\1/' | sort)
testing_exports=$(named_exports "$windows_dir/testing/skarnel.dll")
[ "$(echo "$testing_exports" | grep -v ' sksim' | grep -v '^sksim')" = "$expected" ] \
    || fail "the test build of skarnel.dll does not export skarnel.def as skarnel.dll does"
[ "$(echo "$testing_exports" | awk '$1 ~ /^sksim/ { print $1 }' | sort)" = "$controls" ] \
    || fail "the test build of skarnel.dll does not export the operations of skarnel_sim.h"

# Both programs import from skarnel.dll by ordinal alone: skclient.exe every operation, the
# window program those it uses, each one that skarnel.def has.
by_ordinal() {
    skarnel_imports "$1" | awk '$1 ~ /^8/ && $3 == "<none>" { print $2 }' \
        | while read -r hex; do echo $((16#$hex)); done | sort -n
}
for program in skclient.exe bcdemo.exe; do
    by_name=$(skarnel_imports "$windows_dir/$program" | awk '$1 !~ /^8/ || $3 != "<none>"')
    [ -z "$by_name" ] || fail "$program imports from skarnel.dll by name: $by_name"
done
[ "$(by_ordinal "$windows_dir/skclient.exe")" = "$expected_ordinals" ] \
    || fail "skclient.exe does not import exactly the ordinals of skarnel.def:" \
        $(by_ordinal "$windows_dir/skclient.exe")
bcdemo_ordinals=$(by_ordinal "$windows_dir/bcdemo.exe")
[ -n "$bcdemo_ordinals" ] && [ -z "$(comm -23 <(echo "$bcdemo_ordinals" | sort) \
        <(echo "$expected_ordinals" | sort))" ] \
    || fail "bcdemo.exe imports ordinals that skarnel.def does not have:" $bcdemo_ordinals
"$objdump" -p "$windows_dir/bcdemo.exe" | grep -c '^Subsystem.*(Windows GUI)' >/dev/null \
    || fail "bcdemo.exe is not a window program: a console would open beside it"

start_wine
trap stop_wine EXIT

# The program's folder holds every DLL that its programs and DLLs load, but Windows' own: those
# of its system folder and the API sets (api-ms-win-*), which name parts of it.
system_dir="$WINEPREFIX/drive_c/windows/system32"
while read -r binary; do
    for dll in $("$objdump" -p "$binary" | awk '/^\tDLL Name: / && $3 !~ /^api-ms-win-/ { print $3 }'); do
        [ -n "$(find "$deploy_dir" -maxdepth 1 -iname "$dll")" ] \
            || [ -n "$(find "$system_dir" -maxdepth 1 -iname "$dll")" ] \
            || fail "${binary#"$deploy_dir"/} needs $dll, which the program's folder lacks"
    done
done < <(find "$deploy_dir" -iname '*.exe' -o -iname '*.dll')
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
    [ -e "$deploy_dir/$plugin" ] || fail "the program's folder lacks $plugin"
done

ctest --test-dir "$windows_dir" --output-on-failure --timeout 300 -j4 || fail "the window tests failed under Wine"

timeout 300 "$wine" "$windows_dir/skclient.exe" 0 >"$windows_dir/skclient.log" 2>&1 \
    || fail "skclient.exe under Wine failed: $(tail -5 "$windows_dir/skclient.log")"

# The window program from its folder alone, as a Windows user starts it: no WINEPATH.
source "$root_dir/scripts/programwindow.sh"
run_window() {
    start_program "card=test-windows-$$"
    click pushButton_InitBC
    click pushButton_StartBC
    write_value
    sleep 1
    close_program
}
bcdemo_command=(env -u WINEPATH "$wine" "$deploy_dir/bcdemo.exe")
(run_window) || fail "bcdemo.exe under Wine did not run as an operator drives it"

# The installer, in and out of a Wine of its own, which then has nothing left of it.
make_installer || fail "cpack could not make the installer (its account: $windows_dir/cpack.log)"
installed="$WINEPREFIX/drive_c/Program Files/bcdemo"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/bcdemo"
registry_keys=('HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\bcdemo'
               'HKLM\Software\bcdemo developers')
"$wine" "$installer" /S || fail "the silent install failed"
[ -e "$installed/bcdemo.exe" ] || fail "the installer put no bcdemo.exe in C:\\Program Files\\bcdemo"
[ -e "$start_menu/bcdemo.lnk" ] || fail "the installer put no bcdemo entry in the Start menu"
bcdemo_command=(env -u WINEPATH "$wine" "$installed/bcdemo.exe")
(start_program "card=test-windows-installed-$$" && close_program) \
    || fail "the installed bcdemo.exe did not show its window and close"
# The uninstaller runs a copy of itself and returns at once; the copy is done when Wine is idle.
"$wine" "$installed/Uninstall.exe" /S || fail "the silent uninstall failed"
"$wineserver" -w
[ ! -e "$installed" ] || fail "the uninstaller left $(find "$installed" | head -5)"
[ ! -e "$start_menu" ] || fail "the uninstaller left the Start-menu folder"
for key in "${registry_keys[@]}"; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then
        fail "the uninstaller left the registry key $key"
    fi
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "test-windows: skarnel.dll exports the $operations ordinals of skarnel.def, the programs" \
     "import them by ordinal; the window tests pass under Wine; bcdemo.exe runs from its" \
     "folder and its installer installs, starts and uninstalls cleanly"
