#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the program's soak test and runs it on the simulated card:
#   scripts/soak.sh [cycles] [long-run seconds]
# Defaults 1000 start/stop cycles and 600 s Running, about 12 minutes; "scripts/soak.sh 20 5" is
# a brief run. Prints its figures against their targets and fails when one is missed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}"
build_tree "$build_dir"
exec "$build_dir/bench/soak/soak" "$@"
