#!/usr/bin/env bash
# Builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}"
build_tree "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300
"$root_dir/scripts/test-windows.sh"
"$root_dir/scripts/test-sanitizers.sh"
