# SPDX-License-Identifier: Apache-2.0
# Shared by the Windows scripts, after common.sh: the program's Windows build against Qt for
# Windows, the folder it runs from, and a Wine of this build tree's own to run it in.

windows_dir="$root_dir/build-windows"
deploy_dir="$windows_dir/deploy"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
windows_cross_compiler=x86_64-w64-mingw32-g++-posix

# Builds Qt for Windows unless the cache has it (scripts/build-qt-windows.sh), then every target
# of the Windows tree, and installs the program's folder into $deploy_dir afresh.
build_windows() {
    local qt_prefix
    qt_prefix=$("$root_dir/scripts/build-qt-windows.sh")
    configure_tree "$windows_dir" \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
        -DBCDEMO_QT_SOURCE_DIR="$(dirname "$qt_prefix")/source"
    build_targets "$windows_dir"
    rm -rf "$deploy_dir"
    cmake --install "$windows_dir" --prefix "$deploy_dir" --strip >/dev/null
    # Programs outside the folder, the tests and benchmark, find the Qt and runtime DLLs here.
    local runtime_dirs=("$qt_prefix/bin")
    local runtime
    for runtime in libstdc++-6.dll libwinpthread-1.dll; do
        runtime_dirs+=("$(dirname "$("$windows_cross_compiler" -print-file-name="$runtime")")")
    done
    WINEPATH=$(printf 'Z:%s;' "${runtime_dirs[@]}" | tr / '\\')
    export WINEPATH
}

# Makes the installer of the program's folder with CPack and NSIS, replacing any earlier one,
# with its account in cpack.log; sets `installer` to its path.
make_installer() {
    rm -f "$windows_dir"/bcdemo-*-win64.exe
    if ! (cd "$windows_dir" && cpack -G NSIS >"$windows_dir/cpack.log" 2>&1); then
        tail -5 "$windows_dir/cpack.log" >&2
        return 1
    fi
    installer=$(echo "$windows_dir"/bcdemo-*-win64.exe)
}

# A Wine prefix of its own, so that no user's Wine set-up is touched or needed, and two trees
# run side by side: the build tree's unless another folder is named. It gets nothing that a
# user's new prefix lacks. stop_wine ends whatever still runs in it.
start_wine() {
    export WINEPREFIX="${1:-$windows_dir/wineprefix}" WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        # Wine's first start may log that rundll32.exe failed with c0000135: its own set-up.
        "$wine" wineboot --init >/dev/null 2>&1 || true
        "$wineserver" -w
    fi
}

stop_wine() {
    "$wineserver" -k 2>/dev/null || true
}
