#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Windows program and its installer, without testing them: Qt for Windows once
# (scripts/build-qt-windows.sh caches it), then bcdemo.exe, skarnel.dll and the rest of the
# Windows tree, the folder a Windows user runs the program from, and its NSIS installer.
# scripts/test-windows.sh builds the same and tests it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$root_dir/scripts/windows.sh"

ensure_packages "${windows_build_packages[@]}"
build_windows
make_installer
echo "build-windows: the program's folder is ${deploy_dir#"$root_dir/"}," \
     "its installer ${installer#"$root_dir/"}"
