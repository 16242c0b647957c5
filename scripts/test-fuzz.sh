#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UBSan, and runs each
# for a bounded time (FUZZ_SECONDS, default 60; the Chapter 10 reader at most 30) from its
# corpus in fuzz/corpus/<target>/. New inputs go into the build tree, never into the
# repository. A crash, leak, timeout or broken invariant fails the script and prints the input
# that made it, with the command to replay it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}" "${fuzz_packages[@]}"

fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_dir="$root_dir/build-fuzz"
targets=(formatmessage channelapi ch10reader tapring)
# libFuzzer options of each target beyond the common ones: a record is 100 bytes; a few
# packets of a recording are enough to reach every check of the reader; a ring's header and
# a few dozen changes to the ring while it is read, every check of the tap's reader.
declare -A target_options=([formatmessage]="-max_len=100" [channelapi]="" [ch10reader]="-max_len=4096"
                           [tapring]="-max_len=6000")
# Targets that need less than the common time: the readers' inputs are cheap to run.
declare -A target_seconds=([ch10reader]=30 [tapring]=30)

configure_tree "$fuzz_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBCDEMO_FUZZ=ON -DBCDEMO_SANITIZE="address;undefined;fuzzer-no-link"
# The public headers compile with clang too, at every standard.
build_targets "$fuzz_dir" "${targets[@]/#/fuzz_}" header_standards

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1
# The channel fuzzer holds channels: a card of its own keeps it clear of any other user of the
# simulated card on this machine.
export SKARNEL_SIM="card=fuzz-$$"

# Runs one target; on a finding prints its report and the input, and returns non-zero.
run_target() {
    local name=$1
    local fuzzer="$fuzz_dir/fuzz/fuzz_$name"
    local found="$fuzz_dir/fuzz-found/$name"
    local artifacts="$fuzz_dir/fuzz-artifacts/$name"
    local log="$fuzz_dir/fuzz-$name.log"
    local seconds=${target_seconds[$name]:-$fuzz_seconds}
    ((seconds <= fuzz_seconds)) || seconds=$fuzz_seconds
    rm -rf "$found" "$artifacts"
    mkdir -p "$found" "$artifacts"
    echo "== fuzz_$name: ${seconds}s from fuzz/corpus/$name"
    # shellcheck disable=SC2086 # the options are separate words
    if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        ${target_options[$name]} -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$found" "$root_dir/fuzz/corpus/$name" >"$log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' \
            "$log"
        return 0
    fi
    # The report starts at the first sanitizer, libFuzzer or invariant message.
    local first
    first=$(grep -n -m 1 -E 'ERROR: |runtime error: |invariant broken: |formatMessage: ' "$log" \
        | cut -d: -f1)
    tail -n +"${first:-1}" "$log" | head -n 200
    local input
    for input in "$artifacts"/*; do
        [ -e "$input" ] || continue
        echo "-- input $input (base64):"
        base64 -w 0 "$input"
        echo
        echo "-- replay: SKARNEL_SIM=card=replay $fuzzer $input"
    done
    echo "fuzz_$name FAILED (whole log: $log)"
    return 1
}

failed=0
for name in "${targets[@]}"; do
    run_target "$name" || failed=1
done
exit "$failed"
