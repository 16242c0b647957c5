#!/usr/bin/env bash
# Builds everything and runs every test: the test suites, the card's lock discipline, the
# Debian package, the Windows binding, the same suites under the sanitizers, a bounded fuzzing
# run and a brief soak. docs/testing.md says what each stage proves and how to run it alone.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything every stage needs, so that a user who is not root gets one apt-get line for all.
ensure_packages "${build_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}" \
    "${sanitizer_packages[@]}" "${fuzz_packages[@]}"
build_tree "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300
"$root_dir/scripts/test-thread-safety.sh"
"$root_dir/scripts/test-package.sh"
"$root_dir/scripts/test-windows.sh"
"$root_dir/scripts/test-sanitizers.sh"
"$root_dir/scripts/test-fuzz.sh"
# A card of its own, so that a soak or program running beside this one keeps its channels.
SKARNEL_SIM="card=test-soak-$$" "$root_dir/scripts/soak.sh" 20 5
