#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every program the README runs from the build tree (build/...) is one that scripts/start.sh
# builds, so that its next steps work after it alone, and lies at the path the README gives.
#   tst_readme_commands.sh <build tree>
set -uo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
set +e
built=$1
failures=0

# A path under build/ that does not end in / names a program.
paths=$(grep -oE '(^|[[:space:](`])build/[^[:space:]`)]+' "$root_dir/README.md" \
        | sed 's/^[[:space:](`]//' | grep -v '/$' | sort -u)
[ -n "$paths" ] || { echo "FAIL: the README runs nothing from build/" >&2; exit 1; }
for path in $paths; do
    if [[ " ${program_targets[*]} " != *" $(basename "$path") "* ]]; then
        echo "FAIL: the README runs $path, which start.sh does not build" \
             "(it builds ${program_targets[*]})" >&2
        failures=$((failures + 1))
    elif [ ! -x "$built/${path#build/}" ]; then
        echo "FAIL: the README runs $path, but the program is not there in a build tree" >&2
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] && echo "README: start.sh builds all of" $paths
[ "$failures" -eq 0 ]
