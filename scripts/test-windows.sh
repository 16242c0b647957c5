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
#   - bcdemo.exe's resources, read back with the cross toolchain's resource compiler: an icon,
#     its version information and a manifest
#   - the installer: the Qt source beside it; a silent install over an earlier version, which it
#     removes first; the licence and the third-party notices with the licence texts they name;
#     the uninstall entry as Windows reads it from the registry; stripped binaries; the program
#     started through its Start-menu entry; the wizard over an earlier version, which it
#     removes, up to its finish page, which runs the program; a silent uninstall that leaves
#     nothing behind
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
controls=$(grep -o '^SKAPI [^(]*sksim[A-Za-z0-9_]*(' "$root_dir/src/bcapi/skarnel_sim.h" \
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

# bcdemo.exe's resources as the resource compiler reads them back from the program: an icon, the
# version information Explorer shows, and a manifest naming Windows 10 and 11 and the per-monitor
# DPI awareness (version 2) that Qt 6 sets for itself.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_dir/CMakeCache.txt")
resources=$(x86_64-w64-mingw32-windres -i "$windows_dir/bcdemo.exe" -O rc)
# The value of a string of the version information: version_string <name>
version_string() {
    sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"$/\1/p" <<<"$resources"
}
grep -q '/\* RT_GROUP_ICON \*/' <<<"$resources" || fail "bcdemo.exe has no icon"
for name in FileVersion ProductVersion; do
    [ "$(version_string $name)" = "$version" ] \
        || fail "bcdemo.exe's $name is \"$(version_string $name)\", not $version"
done
grep -q "^ FILEVERSION ${version//./, }, 0$" <<<"$resources" \
    || fail "bcdemo.exe's numeric file version is not $version"
for name in CompanyName FileDescription LegalCopyright; do
    [ -n "$(version_string $name)" ] || fail "bcdemo.exe's version information has no $name"
done
grep -q '<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>' <<<"$resources" \
    || fail "bcdemo.exe's manifest names neither Windows 10 nor 11 as supported"
grep -q '>PerMonitorV2</dpiAwareness>' <<<"$resources" \
    || fail "bcdemo.exe's manifest declares no per-monitor DPI awareness (version 2)"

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
# Its --version names its own version and the DLL's, which are one.
versions=$(timeout 60 "$wine" "$windows_dir/skclient.exe" --version 2>&1 | tr -d '\r') || true
[[ $versions =~ ^skclient\ ([0-9.]+)$'\n'skarnel\.dll\ ([0-9.]+)$ ]] \
    && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] \
    || fail "skclient.exe --version printed: $versions"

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

# The installer, in and out of a Wine of its own, which then has nothing left of it. An earlier
# version installed first, with a file of its own, is removed before the install.
make_installer || fail "cpack could not make the installer (its account: $windows_dir/cpack.log)"
earlier_dir="$windows_dir/earlier-installer"
mkdir -p "$earlier_dir/files"
echo "a file that only the earlier version installs" >"$earlier_dir/files/earlier-only.txt"
(cd "$windows_dir" && cpack -G NSIS -B "$earlier_dir" -D CPACK_PACKAGE_VERSION=0.9.0 \
    -D CPACK_NSIS_DISPLAY_NAME="bcdemo 0.9.0" -D CPACK_PACKAGE_FILE_NAME=bcdemo-0.9.0-win64 \
    -D CPACK_INSTALLED_DIRECTORIES="$earlier_dir/files;." -D CPACK_POST_BUILD_SCRIPTS= \
    >"$earlier_dir/cpack.log") \
    || fail "cpack could not make the earlier installer: $(tail -5 "$earlier_dir/cpack.log")"
# Beside the installer, the Qt source that built its DLLs: the .dsc and every file it names,
# each with the checksum the .dsc gives.
qt_source="$windows_dir/bcdemo-$version-win64-qt-source"
dsc=$(find "$qt_source" -maxdepth 1 -name 'qt6-base_*.dsc' 2>/dev/null || true)
[ -n "$dsc" ] && (cd "$qt_source" && awk '/^Checksums-Sha256:/ { files = 1; next }
                                          files && /^ / { print $1 "  " $3; next } { files = 0 }' \
                      "$dsc" | sha256sum --quiet --strict -c) \
    || fail "beside the installer lies no complete qt6-base source in ${qt_source#"$root_dir"/}"
installed="$WINEPREFIX/drive_c/Program Files/bcdemo"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/bcdemo"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\bcdemo'
registry_keys=("$uninstall_key" 'HKLM\Software\bcdemo developers')
# "<type> <data>" of a value of the uninstall key, as Wine's registry holds it.
uninstall_value() {
    "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' \
        | sed -n "s/^ *$1 \{4\}\(REG_[A-Z]*\) \{4\}/\1 /p"
}
"$wine" "$earlier_dir/bcdemo-0.9.0-win64.exe" /S || fail "the earlier version's silent install failed"
[ "$(uninstall_value DisplayVersion)" = "REG_SZ 0.9.0" ] && [ -e "$installed/earlier-only.txt" ] \
    || fail "the earlier version did not install"
"$wine" "$installer" /S || fail "the silent install failed"
[ -e "$installed/bcdemo.exe" ] || fail "the installer put no bcdemo.exe in C:\\Program Files\\bcdemo"
[ ! -e "$installed/earlier-only.txt" ] || fail "the installer left the earlier version's files"
cmp -s "$installed/LICENSE.txt" "$root_dir/LICENSE" || fail "the installer put no LICENSE.txt"
# The third-party notices name the source beside the installer, and every licence text they
# name is installed.
notices="$installed/THIRD-PARTY-NOTICES.txt"
grep -qF "$(basename "$dsc")" "$notices" 2>/dev/null \
    || fail "the installed third-party notices do not name the Qt source $(basename "$dsc")"
for text in $(grep -o 'licenses\\[A-Za-z0-9.-]*\.txt' "$notices" 2>/dev/null | sort -u); do
    [ -s "$installed/${text//\\//}" ] || fail "the third-party notices name $text, which is not installed"
done

# The uninstall entry as Windows' list of installed programs reads it.
folder='C:\Program Files\bcdemo'
while read -r name expected; do
    [ "$(uninstall_value "$name")" = "$expected" ] \
        || fail "the uninstall entry's $name is \"$(uninstall_value "$name")\", not \"$expected\""
done <<EOF
DisplayName REG_SZ bcdemo $version
DisplayVersion REG_SZ $version
Publisher REG_SZ $(version_string CompanyName)
DisplayIcon REG_SZ $folder\\bcdemo.exe
InstallLocation REG_SZ $folder
UninstallString REG_SZ "$folder\\Uninstall.exe"
QuietUninstallString REG_SZ "$folder\\Uninstall.exe" /S
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
EOF
installed_kib=$(du -sk "$installed" | cut -f1)
estimated_kib=$(($(uninstall_value EstimatedSize | sed -n 's/^REG_DWORD //p')))
[ $((estimated_kib * 10)) -ge $((installed_kib * 9)) ] \
    && [ $((estimated_kib * 10)) -le $((installed_kib * 11)) ] \
    || fail "the uninstall entry's EstimatedSize is $estimated_kib KiB, the folder $installed_kib KiB"

# Every program and DLL installed is stripped: no symbol table, no debugging sections.
while read -r binary; do
    if x86_64-w64-mingw32-objdump -h "$binary" | grep -q ' \.debug_' \
        || ! x86_64-w64-mingw32-nm "$binary" 2>&1 | grep -q 'no symbols'; then
        fail "${binary#"$installed"/} is installed with its symbols"
    fi
done < <(find "$installed" -iname '*.exe' -o -iname '*.dll')

# The program started through its Start-menu entry, as a click on it does, shows its window
# and ends when closed.
bcdemo_command=("$wine" start /unix "$start_menu/bcdemo.lnk")
(start_program "card=test-windows-installed-$$" && close_program) \
    || fail "the Start-menu entry did not start bcdemo.exe, or it did not show its window and close"
timeout 60 "$wineserver" -w || fail "bcdemo.exe started from the Start menu did not end after Close"

# The wizard over an earlier version, as a user who takes every default goes through it: Enter
# on each of its windows, the question whether to remove the installed version first among
# them, until the finish page's "Run bcdemo" shows the program's window. The earlier
# version's own file is gone then.
"$wine" "$earlier_dir/bcdemo-0.9.0-win64.exe" /S && [ -e "$installed/earlier-only.txt" ] \
    || fail "the earlier version did not install over this one"
SKARNEL_SIM="card=test-windows-wizard-$$" "$wine" "$installer" &
program=$!
window=
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Orvantis' 2>/dev/null | head -1) || true
    [ -z "$window" ] || break
    wizard=$(xdotool search --onlyvisible --name '^bcdemo Setup' 2>/dev/null | head -1) || true
    [ -z "$wizard" ] || xdotool key --window "$wizard" Return
    sleep 1
done
if [ -n "$window" ]; then
    sleep 1
    (close_program) || fail "bcdemo.exe run by the installer's finish page did not close"
    timeout 60 "$wineserver" -w || fail "bcdemo.exe run by the installer did not end after Close"
else
    fail "the installer's wizard, taken through with Enter, did not run bcdemo from its finish page"
    "$wineserver" -k
fi
[ ! -e "$installed/earlier-only.txt" ] || fail "the wizard left the earlier version's files"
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
     "folder; its resources and its installer are as Windows users expect: it installs over" \
     "an earlier version silently and through its wizard, the program starts from the Start" \
     "menu and the finish page, and it uninstalls cleanly"
