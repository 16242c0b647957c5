#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything twice more, with AddressSanitizer and UndefinedBehaviorSanitizer and with
# ThreadSanitizer, and runs every test in each build. Any sanitizer report fails the test that
# made it, and so this script.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}" "${suite_packages[@]}" "${sanitizer_packages[@]}"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1
# QProcess starts a child with clone(CLONE_VM | CLONE_VFORK), which ThreadSanitizer takes for a
# fork of the test's multi-threaded process: it would end the test at its next new thread,
# although the child only runs exec. die_after_fork=0 lets the test go on.
export TSAN_OPTIONS="suppressions=$root_dir/tests/sanitizers/tsan.supp:second_deadlock_stack=1:die_after_fork=0"

asan_dir="$root_dir/build-asan"
build_tree "$asan_dir" -DBCDEMO_SANITIZE="address;undefined"
ctest --test-dir "$asan_dir" --output-on-failure --timeout 600

# g++ 12's ThreadSanitizer cannot always place its shadow memory when the kernel randomises the
# address space strongly; without randomisation it always can, so use that where it is allowed.
tsan_run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_run=(setarch "$(uname -m)" -R)
fi
tsan_dir="$root_dir/build-tsan"
build_tree "$tsan_dir" -DBCDEMO_SANITIZE=thread
"${tsan_run[@]}" ctest --test-dir "$tsan_dir" --output-on-failure --timeout 600
