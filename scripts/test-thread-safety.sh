#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the simulated card with clang's thread-safety analysis as errors: every field a lock
# guards is touched only with that lock held.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}" "${fuzz_packages[@]}"

configure_tree "$root_dir/build-thread-safety" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror"
build_targets "$root_dir/build-thread-safety" skarnel
