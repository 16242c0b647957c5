#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every operation of the channel library (skarnel.def) has its entry in skarnel(3), and every
# operation of the simulated card's control header (skarnel_sim.h) in skarnel_sim(3), so that a
# new operation cannot go undocumented: tst_manual_pages.sh <source folder>.
set -euo pipefail
root_dir=$1

# Prints each operation of <list> that <page> has no ".SS <operation>" entry for.
missing_entries() {
    local page=$1 operation
    while read -r operation; do
        grep -qx "\.SS $operation" "$page" || echo "$operation"
    done
}

library_page=$root_dir/src/bcapi/skarnel.3
control_page=$root_dir/simcard/skarnel_sim.3
library_operations=$(sed -n 's/^[[:space:]]\+\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]\+@[0-9]\+.*/\1/p' \
    "$root_dir/src/bcapi/skarnel.def")
control_operations=$(grep -o '^SKAPI [^(]*[[:space:]*]\(sksim[A-Za-z0-9_]*\)(' \
    "$root_dir/src/bcapi/skarnel_sim.h" | sed 's/.*[[:space:]*]\(sksim[A-Za-z0-9_]*\)($/\1/')

failed=0
[ "$(wc -l <<<"$library_operations")" -ge 21 ] \
    || { echo "tst_manual_pages: found too few operations in skarnel.def" >&2; failed=1; }
[ "$(wc -l <<<"$control_operations")" -ge 30 ] \
    || { echo "tst_manual_pages: found too few operations in skarnel_sim.h" >&2; failed=1; }
for missing in $(missing_entries "$library_page" <<<"$library_operations"); do
    echo "tst_manual_pages: skarnel(3) has no entry for $missing" >&2
    failed=1
done
for missing in $(missing_entries "$control_page" <<<"$control_operations"); do
    echo "tst_manual_pages: skarnel_sim(3) has no entry for $missing" >&2
    failed=1
done
exit "$failed"
