#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything and runs every test: the test suites, the card's lock discipline, the
# library's ABI against its baseline, the Debian package, the Windows program, the same suites
# under the sanitizers, a bounded fuzzing run and a brief soak. Each stage's output goes to
# build/test-logs/, printed when it fails; the run ends with a line per stage and the count
# passed and failed. docs/testing.md says what each stage proves and how to run it alone.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything every stage needs, so that a user who is not root gets one apt-get line for all.
ensure_packages "${build_packages[@]}" "${suite_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}" \
    "${sanitizer_packages[@]}" "${fuzz_packages[@]}" "${abi_packages[@]}"
# Ctrl-C ends the whole run, not only the stage it meets.
trap 'exit 130' INT TERM

test_suites() {
    build_tree "$build_dir"
    ctest --test-dir "$build_dir" --output-on-failure --timeout 300
}

run_stage "Tests" test_suites
run_stage "Lock discipline" "$root_dir/scripts/test-thread-safety.sh"
run_stage "ABI" "$root_dir/scripts/test-abi.sh"
run_stage "Debian package" "$root_dir/scripts/test-package.sh"
run_stage "Windows program" "$root_dir/scripts/test-windows.sh"
run_stage "Sanitizers" "$root_dir/scripts/test-sanitizers.sh"
run_stage "Fuzzing" "$root_dir/scripts/test-fuzz.sh"
# A card of its own, so that a soak or program running beside this one keeps its channels.
run_stage "Soak, brief" env SKARNEL_SIM="card=test-soak-$$" "$root_dir/scripts/soak.sh" 20 5
finish_stages
