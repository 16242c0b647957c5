#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the library keeps the ABI of its baseline in abi/ (docs/abi.md): libskarnel.so,
# built with debug information, must keep every operation of abi/libskarnel.abi with the same
# signature and the same types (libabigail's abidiff; an added operation passes), skarnel.def
# every ordinal of abi/skarnel.def, and the headers every constant and status code of
# abi/constants.txt with its value. Before that it shows that abidiff, as called here, sees a
# changed struct and a changed signature.
#
#   scripts/test-abi.sh           the check
#   scripts/test-abi.sh --renew   makes this tree's library the baseline, when a major version
#                                 changes the ABI on purpose; commit abi/ with that change
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

renew=false
case "$*" in
    "") ;;
    --renew) renew=true ;;
    *) echo "usage: scripts/test-abi.sh [--renew]" >&2; exit 2 ;;
esac
ensure_packages "${build_packages[@]}" "${abi_packages[@]}"
# sort and comm agree on one order, whatever the user's locale.
export LC_ALL=C

abi_dir="$root_dir/abi"
baseline="$abi_dir/libskarnel.abi"
baseline_def="$abi_dir/skarnel.def"
baseline_constants="$abi_dir/constants.txt"
def="$root_dir/src/bcapi/skarnel.def"
tree="$root_dir/build-abi"
configure_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
build_targets "$tree" skarnel
library=$(readlink -f "$tree/simcard/libskarnel.so")

# The operations that leave the library, their parameters and the types they reach, but for the
# changes that abi/suppressions shows to be none for a program built before.
abidiff_options=(--exported-interfaces-only --fail-no-debug-info
    --suppressions "$abi_dir/suppressions")

# The numbers a program compiles in, which abidiff cannot see: "NAME VALUE" for each constant
# of the headers that is a number, and for each status code.
header_constants() {
    local headers=(-I "$root_dir/src/bcapi")
    local number='\(?-?(0x)?[0-9A-Fa-f]+[uUlL]*\)?'
    {
        echo '#include "skarnel_sim.h"' | cc -E -dM "${headers[@]}" - \
            | sed -nE "s/^#define ((SK|SKSIM)_[A-Z0-9_]+) ($number)\$/\\1 \\3/p"
        printf '%s\n' '#include "skarnel_sim.h"' \
            '#define SK_STATUS_VALUE(name, value, text) @name value@' \
            'SK_STATUS_LIST(SK_STATUS_VALUE)' \
            | cc -E -P "${headers[@]}" - | grep -o '@[^@]*@' | tr -d '@'
    } | sort
}

if $renew; then
    mkdir -p "$abi_dir"
    # The licence and what the file is go inside the root element, where abidiff allows
    # comments; the compiled files' paths are the machine's own, so they are named from the root.
    comment="<!-- SPDX-License-Identifier: Apache-2.0 -->\n<!-- The ABI of $(basename "$library"),"
    comment+=" the baseline of scripts/test-abi.sh (docs/abi.md) -->"
    abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
        --type-id-style hash "$library" | sed "s|path='$root_dir/|path='|; 1a $comment" >"$baseline"
    cp "$def" "$baseline_def"
    { echo "# SPDX-License-Identifier: Apache-2.0"; header_constants; } >"$baseline_constants"
    echo "test-abi: the baseline is now the ABI of $(basename "$library"); commit abi/"
    exit 0
fi
# abidiff as called below must see a change: the baseline with a struct member of another
# type, and with an operation's parameter of another type, each differ from the baseline.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
uint32=$(sed -n "s/.*<typedef-decl name='uint32_t' type-id='[^']*' id='\([^']*\)'.*/\1/p" \
    "$baseline" | head -1)
sed "s/<var-decl name='timeTag' type-id='[^']*'/<var-decl name='timeTag' type-id='$uint32'/" \
    "$baseline" >"$scratch/struct.abi"
in_stop="/<function-decl name='skBCStop'/,/<\/function-decl>/"
sed "${in_stop}s/<parameter type-id='[^']*' name='dev'/<parameter type-id='$uint32' name='dev'/" \
    "$baseline" >"$scratch/signature.abi"
abi_change=4  # the bit of abidiff's exit status that says the two differ
for changed in struct signature; do
    status=0
    abidiff "${abidiff_options[@]}" "$baseline" "$scratch/$changed.abi" >/dev/null || status=$?
    if (( !(status & abi_change) )); then
        echo "test-abi: abidiff (exit status $status) does not see a changed $changed:" \
             "the check below would be blind" >&2
        exit 1
    fi
done

echo "== abidiff abi/libskarnel.abi $(basename "$library")"
status=0
abidiff "${abidiff_options[@]}" --no-added-syms "$baseline" "$library" || status=$?
# Ordinals are how Windows programs bind: each one of the baseline stays with its operation.
ordinal_lines() { grep -E '^\s+\w+\s+@[0-9]+' "$1" | tr -s ' ' | sort; }
missing=$(comm -23 <(ordinal_lines "$baseline_def") <(ordinal_lines "$def"))
if [ -n "$missing" ]; then
    echo "test-abi: skarnel.def lost or renumbered these ordinals of abi/skarnel.def:" >&2
    echo "$missing" >&2
    status=1
fi
# abi/suppressions lets the structs it names grow at their end, where abidiff then looks no
# further: their members of the baseline must stay the first ones, each at its offset with its
# name and type.
struct_members() {
    sed -n "/<class-decl name='$1' /,/<\/class-decl>/{
        s/.*layout-offset-in-bits='\([0-9]*\)'.*/\1/p
        s/.*<var-decl name='\([^']*\)' type-id='\([^']*\)'.*/\1 \2/p
    }" "$2" | paste -d ' ' - -
}
abidw --exported-interfaces-only --type-id-style hash "$library" >"$scratch/current.abi"
for growing in $(sed -n 's/^ *name = //p' "$abi_dir/suppressions"); do
    before=$(struct_members "$growing" "$baseline")
    now=$(struct_members "$growing" "$scratch/current.abi")
    if [ -z "$before" ] || [[ $now != "$before" && $now != "$before"$'\n'* ]]; then
        echo "test-abi: $growing no longer begins with its members of abi/libskarnel.abi" \
             "(offset, name, type):" >&2
        diff <(echo "$before") <(echo "$now") >&2 || true
        status=1
    fi
done
missing=$(comm -23 <(grep -v '^#' "$baseline_constants") <(header_constants))
if [ -n "$missing" ]; then
    echo "test-abi: the headers lost these constants of abi/constants.txt or changed their" \
         "value:" >&2
    echo "$missing" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "test-abi: the library breaks the ABI of abi/: keep the old operations and types as" \
         "they were, or, for a new major version, renew the baseline with" \
         "scripts/test-abi.sh --renew (docs/abi.md)" >&2
    exit 1
fi
echo "test-abi: $(basename "$library") keeps the ABI of abi/libskarnel.abi, the ordinals of" \
     "abi/skarnel.def and the constants of abi/constants.txt"
