#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Qt toolkit for 64-bit Windows that the program's Windows build needs, from Debian's
# own qt6-base source, with Debian's MinGW-w64 and Debian's Qt host tools of the same version:
# Core, Gui, Widgets, Test and the Windows platform plugin, no more.
#
# The build lands in a cache outside the clone, one folder per key: the source's Debian version,
# the cross compiler's version, the options below and the toolchain file. A build whose key is
# already there is reused; the script then prints the folder and costs a second or two. A build
# is some 2800 s of processor time: 9 minutes on 6 cores, over 20 on 2.
#
#     scripts/build-qt-windows.sh           prints the Qt folder, building it first if needed
#
# The folder is all it prints on standard output, for a caller to take as it is; what it and
# the commands it runs say goes to standard error, and Qt's build to a log beside the folder.
# Beside the Qt folder, prefix/, lies source/: the qt6-base source it was built from, as apt
# fetched it, and configure-options.txt, the options above.
#
# QT_WINDOWS_CACHE chooses the cache (default: /var/cache/bcdemo-qt-windows for root,
# $XDG_CACHE_HOME/bcdemo-qt-windows otherwise). As root the script adds a source entry for each
# Debian archive the machine already uses and installs what it needs; as another user it prints
# the commands to run as root.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" -eq 0 ]; then
    cache_root=${QT_WINDOWS_CACHE:-/var/cache/bcdemo-qt-windows}
else
    cache_root=${QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/bcdemo-qt-windows}
fi
toolchain_file="$root_dir/windows/mingw-w64-x86_64.cmake"
cross_compiler=x86_64-w64-mingw32-g++-posix

# What Qt's build is configured with, beside the toolchain, the host tools and the prefix.
# Dynamic OpenGL stays on unless the input itself is "no", and the Windows platform plugin then
# fails to build; the tablet support needs wintab, which the source package leaves out.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DINPUT_opengl=no
    -DFEATURE_tabletevent=OFF
    -DFEATURE_accessibility=ON
    -DFEATURE_testlib=ON
    -DFEATURE_sql=OFF
    -DFEATURE_network=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_sql_sqlite=OFF
)

# Prints the name of the source package's .dsc that apt would fetch, e.g.
# qt6-base_6.4.2+dfsg-10.dsc, or nothing while apt knows no source of it.
source_dsc() {
    apt-get source --print-uris qt6-base 2>/dev/null | awk '$2 ~ /^qt6-base_.*\.dsc$/ { print $2 }'
}

# The source entries mirror the machine's binary entries, in a file of their own beside them.
eval "$(apt-config shell source_parts Dir::Etc::sourceparts/d)"
source_list="${source_parts}bcdemo-qt-source.sources"
if [ -z "$(source_dsc)" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "apt knows no source of qt6-base. As root (or with sudo), put these entries into" \
             "$source_list, run apt-get update, then try again:" >&2
        apt_binary_entries deb-src | sed 's/^/    /' >&2
        exit 1
    fi
    apt_binary_entries deb-src >"$source_list"
    apt-get update >&2
    [ -n "$(source_dsc)" ] || { echo "build-qt-windows: apt finds no qt6-base source" >&2; exit 1; }
fi
ensure_packages "${qt_windows_packages[@]}"

dsc=$(source_dsc)
debian_version=${dsc#qt6-base_}
debian_version=${debian_version%.dsc}
upstream_version=${debian_version%%+*}
upstream_version=${upstream_version%%-*}
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
host_version=${host_version%%+*}
if [ "$upstream_version" != "${host_version%%-*}" ]; then
    echo "build-qt-windows: the qt6-base source is $upstream_version, the host tools" \
         "(qt6-base-dev-tools) $host_version; Qt needs both of one version" >&2
    exit 1
fi

key=$( { echo "$debian_version"; "$cross_compiler" --version | head -1
         printf '%s\n' "${qt_options[@]}"; cat "$toolchain_file"; } | sha256sum | cut -c1-16)
qt_dir="$cache_root/qt-$debian_version-$key"
prefix="$qt_dir/prefix"

mkdir -p "$cache_root"
# One build per key at a time; a second caller waits for the first and reuses its result. A
# build takes over 20 minutes on 2 cores, so the wait is bounded by an hour.
lock_wait=3600
exec {lock_fd}>"$qt_dir.lock"
if ! flock -n "$lock_fd"; then
    echo "build-qt-windows: waiting for another build of Qt $debian_version for Windows," \
         "which holds $qt_dir.lock, to finish (at most $lock_wait s)" >&2
    flock -w "$lock_wait" "$lock_fd" \
        || { echo "build-qt-windows: the other build did not finish in $lock_wait s" >&2; exit 1; }
fi
if [ ! -e "$qt_dir/complete" ]; then
    echo "build-qt-windows: building Qt $debian_version for Windows in $qt_dir" >&2
    rm -rf "$qt_dir"
    mkdir -p "$qt_dir/download"
    # The toolchain file is kept with the build: Qt's own toolchain file, which programs are
    # configured with, loads it from there, whatever happens to the clone.
    cp "$toolchain_file" "$qt_dir/mingw-w64-x86_64.cmake"
    # apt checks every file of the source, the .dsc and its tarballs, against the archive's
    # signed index as it downloads them. dpkg-source then only unpacks and applies Debian's
    # patches: it would check the .dsc's own signature against a keyring of Debian developers
    # that the machine need not have, and warn that it cannot.
    (cd "$qt_dir/download" && apt-get source --download-only qt6-base \
        && dpkg-source --no-check -x "$dsc" source) >&2
    echo "build-qt-windows: apt checked the qt6-base source against the archive's signed index" >&2
    # Qt's build says much, its warnings among it: the log keeps it, a failure shows its end.
    log="$qt_dir.log"
    if ! { cmake -S "$qt_dir/download/source" -B "$qt_dir/build" -G Ninja \
               -DCMAKE_TOOLCHAIN_FILE="$qt_dir/mingw-w64-x86_64.cmake" \
               -DQT_HOST_PATH=/usr \
               -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
               -DCMAKE_INSTALL_PREFIX="$prefix" \
               "${qt_options[@]}" \
           && cmake --build "$qt_dir/build" --parallel "${QT_BUILD_JOBS:-$(nproc)}" \
           && cmake --install "$qt_dir/build"; } >"$log" 2>&1; then
        tail -40 "$log" >&2
        echo "build-qt-windows: building Qt failed; $log has all it said" >&2
        exit 1
    fi
    # The source stays beside the build as apt fetched it, the .dsc and the archives it names:
    # whoever passes the Qt DLLs on owes their recipients this source (LGPL-3.0).
    rm -rf "$qt_dir/build" "$qt_dir/download/source"
    mv "$qt_dir/download" "$qt_dir/source"
    touch "$qt_dir/complete"
fi
if [ ! -e "$qt_dir/source/$dsc" ]; then
    echo "build-qt-windows: fetching the qt6-base source of the Qt in $qt_dir" >&2
    rm -rf "$qt_dir/source" "$qt_dir/source.part"
    mkdir -p "$qt_dir/source.part"
    (cd "$qt_dir/source.part" && apt-get source --download-only qt6-base) >&2
    mv "$qt_dir/source.part" "$qt_dir/source"
fi
# What the source was configured with, beside it, for the notice that names the source.
options_file="$qt_dir/source/configure-options.txt"
[ -e "$options_file" ] || printf '%s\n' "${qt_options[@]}" >"$options_file"
echo "$prefix"
