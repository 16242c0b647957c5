#!/usr/bin/env bash
# Cross-builds skarnel.dll and its console client for Windows with MinGW-w64, then checks with
# the cross toolchain's object dumper that the DLL exports exactly the operations of skarnel.def
# at their ordinals and that the client imports every one of them by ordinal, none by name;
# last, runs the client under Wine, where the DLL runs the demonstration schedule.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${windows_packages[@]}"
windows_dir="$root_dir/build-windows"
cmake -S "$root_dir/windows" -B "$windows_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$root_dir/windows/mingw-w64-x86_64.cmake"
build_targets "$windows_dir"

objdump=x86_64-w64-mingw32-objdump
failed=0
fail() {
    echo "test-windows: $*" >&2
    failed=1
}

# "name ordinal" lines, sorted: what skarnel.def promises...
expected=$(awk '$2 ~ /^@[0-9]+$/ { print $1, substr($2, 2) }' "$root_dir/src/bcapi/skarnel.def" \
    | sort)
# ...what the DLL's export table holds: the name table gives each name's ordinal minus the base...
exported=$("$objdump" -p "$windows_dir/skarnel.dll" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^\t\[ *[0-9]+\] / { sub(/^\t\[ */, ""); split($0, f, /\] /); print f[2], f[1] + base }
    names && /^$/ { names = 0 }' | sort)
# ...and every ordinal the export address table has, named or not.
ordinals=$("$objdump" -p "$windows_dir/skarnel.dll" \
    | sed -n 's/^\t\[ *[0-9]*\] +base\[ *\([0-9]*\)\].*/\1/p' | sort -n)

[ "$(echo "$expected" | wc -l)" -eq 21 ] || fail "skarnel.def does not list 21 operations"
[ "$exported" = "$expected" ] \
    || fail "skarnel.dll names other exports than skarnel.def:$(diff <(echo "$expected") \
        <(echo "$exported") | grep '^[<>]')"
[ "$ordinals" = "$(echo "$expected" | awk '{ print $2 }' | sort -n)" ] \
    || fail "skarnel.dll exports other ordinals than skarnel.def: $(echo $ordinals)"

# The client's import entries from skarnel.dll: "<hint/ordinal in hex> <member name>", where an
# import by ordinal has the high bit of its entry set and no name.
imports=$("$objdump" -p "$windows_dir/skclient.exe" | awk '
    /^\tDLL Name: / { inside = ($3 == "skarnel.dll"); next }
    inside && /^\t[0-9a-f]+\t/ { print $1, $2, $3 }
    inside && /^$/ { inside = 0 }')
by_name=$(echo "$imports" | awk '$1 !~ /^8/ || $3 != "<none>"')
imported=$(echo "$imports" | awk '$1 ~ /^8/ && $3 == "<none>" { print $2 }' \
    | while read -r hex; do echo $((16#$hex)); done | sort -n)
[ -z "$by_name" ] || fail "skclient.exe imports from skarnel.dll by name: $by_name"
[ "$imported" = "$(echo "$expected" | awk '{ print $2 }' | sort -n)" ] \
    || fail "skclient.exe does not import exactly the 21 ordinals: $(echo $imported)"

# A prefix of its own, so that no user's Wine set-up is touched or needed. Setting up a new
# prefix may log that rundll32.exe failed with c0000135: Wine's own set-up step, not the client,
# so a failure report leaves that line out.
wine_prefix="$windows_dir/wineprefix"
mkdir -p "$wine_prefix"
WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 300 /usr/lib/wine/wine64 \
    "$windows_dir/skclient.exe" 0 >"$windows_dir/skclient.log" 2>&1 \
    || fail "skclient.exe under Wine failed: $(grep -v 'rundll32\.exe.*c0000135' \
        "$windows_dir/skclient.log" | tail -5)"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "test-windows: skarnel.dll exports the 21 ordinals of skarnel.def;" \
     "skclient.exe imports all 21 by ordinal and runs the schedule under Wine"
