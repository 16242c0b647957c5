#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The test command's stage runner: a failing stage is reported with its output and its log,
# the stages after it still run, a stage ends at its first failing step, and the run closes
# with a line per stage and the count passed and failed, failing when any stage failed.
set -uo pipefail
common=$(dirname "$0")/../../scripts/common.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the stages given as a script after common.sh; sets $output and $status.
run_stages() {
    output=$(bash -c "source '$common'; stage_log_dir='$scratch/logs'; $1; finish_stages" 2>&1)
    status=$?
}

expect_line() {
    grep -qxE "$1" <<<"$output" || fail "no line matching '$1' in:"$'\n'"$output"
}

run_stages "run_stage 'First one' true; run_stage Second true"
[ "$status" -eq 0 ] || fail "all stages passed, yet the run ended with $status"
expect_line 'passed  First one +[0-9]+ s'
expect_line 'passed  Second +[0-9]+ s'
expect_line '2 passed, 0 failed'
[ "$(tail -n 1 <<<"$output")" = "2 passed, 0 failed" ] || fail "the count is not the last line"

run_stages "
    two_steps() { false; touch '$scratch/after-false'; }
    run_stage 'Steps' two_steps
    run_stage 'Loud, failing' sh -c 'echo the cause of it; exit 3'
    run_stage 'After them' touch '$scratch/after-failures'"
[ "$status" -ne 0 ] || fail "two stages failed, yet the run ended with 0"
[ ! -e "$scratch/after-false" ] || fail "a stage went on after its failing step"
[ -e "$scratch/after-failures" ] || fail "a stage after a failing one did not run"
expect_line 'the cause of it'
expect_line '== Loud, failing FAILED with exit status 3; its output is above and in .*/loud-failing\.log'
expect_line 'FAILED  Steps +[0-9]+ s .*/steps\.log'
expect_line 'FAILED  Loud, failing +[0-9]+ s .*/loud-failing\.log'
expect_line 'passed  After them +[0-9]+ s'
expect_line '1 passed, 2 failed'
grep -qx 'the cause of it' "$scratch/logs/loud-failing.log" || fail "the log lacks the output"

[ "$failures" -eq 0 ] && echo "stage runner: all checks passed"
[ "$failures" -eq 0 ]
