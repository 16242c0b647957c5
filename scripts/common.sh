# SPDX-License-Identifier: Apache-2.0
# Shared by start.sh and test.sh: installs what a fresh Debian 12 machine is missing and builds.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$root_dir/build"
build_packages=(cmake g++ make qt6-base-dev fonts-dejavu-core)
# What each test stage needs beyond the build, so that the test command can ask for all at once.
# The suites run an outside Chapter 10 decoder, and start.sh's test a display that opens.
suite_packages=(python3 xvfb)
# Qt for Windows is built from Debian's source with Debian's host tools of the same version.
qt_windows_packages=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev-tools)
windows_build_packages=("${qt_windows_packages[@]}" make binutils-mingw-w64-x86-64 nsis)
windows_packages=("${windows_build_packages[@]}" wine64 fonts-wine xvfb xauth xdotool)
sanitizer_packages=(libasan8 libubsan1 libtsan2)
fuzz_packages=(clang libclang-rt-14-dev)
package_packages=(dpkg-dev file lintian man-db pkgconf desktop-file-utils)
abi_packages=(abigail-tools)

# Installs the given Debian packages that are missing: as root with apt-get, otherwise by
# printing the one command to run. A package named twice is asked for once. apt-get's account
# goes to standard error, so that a script that hands a value on its standard output can call it.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in $(printf '%s\n' "$@" | sort -u); do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run this once as root (or with sudo), then try again:" >&2
        echo "  ${install[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    { "${install[@]}" || { apt-get update && "${install[@]}"; }; } >&2
}

# Prints the machine's Debian binary entries, from the files apt reads (as apt-config names
# them), as entries of type `$1` (deb or deb-src): each deb822 stanza whose Types include deb
# and each one-line entry of type deb, with its URIs, suites, components and options.
apt_binary_entries() {
    local type=$1 list_file parts_dir file
    eval "$(apt-config shell list_file Dir::Etc::sourcelist/f parts_dir Dir::Etc::sourceparts/d)"
    for file in "$parts_dir"*.sources; do
        [ -e "$file" ] || continue
        awk -v type="$type" '
            BEGIN { RS = ""; FS = "\n" }
            {
                binary = 0; stanza = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/) {
                        n = split(substr($i, 7), types, /[ \t]+/)
                        for (j = 1; j <= n; j++) binary = binary || types[j] == "deb"
                        $i = "Types: " type
                    }
                    stanza = stanza $i "\n"
                }
                if (binary) print stanza
            }' "$file"
    done
    for file in "$list_file" "$parts_dir"*.list; do
        [ -e "$file" ] || continue
        sed -n "s/^[ \t]*deb[ \t]/$type /p" "$file"
    done
}

# Configures a build tree: configure_tree <dir> [cmake options...]
configure_tree() {
    local dir=$1
    shift
    cmake -S "$root_dir" -B "$dir" "$@"
}

# Builds a configured tree: build_targets <dir> [targets...], every target when none is named.
build_targets() {
    local dir=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# Configures and builds every target of a build tree: build_tree <dir> [cmake options...]
build_tree() {
    configure_tree "$@"
    build_targets "$1"
}

# What start.sh builds: the program and the bus tools that the README runs beside it.
program_targets=(bcdemo skbus skbusview)

# Configures the main build tree and builds the program and the bus tools, not the tests and
# benchmarks.
build_program() {
    configure_tree "$build_dir"
    build_targets "$build_dir" "${program_targets[@]}"
}

# The test command's stages: each runs with its output in a log of its own, a failing one does
# not keep the others from running, and finish_stages sums them up.
stage_log_dir="$build_dir/test-logs"
stage_lines=()
stages_failed=0

# Runs one stage: run_stage "<name>" <command> [arguments...]. The command may be a function;
# it runs with errexit in a subshell, so its first failing step ends it. The log is printed
# whole when the stage fails.
run_stage() {
    local name=$1
    shift
    local slug
    slug=$(sed 's/[^a-z0-9]\{1,\}/-/g; s/^-//; s/-$//' <<<"${name,,}")
    local log="$stage_log_dir/$slug.log"
    mkdir -p "$stage_log_dir"
    echo "== $name (its output: ${log#"$root_dir/"})"
    local started=$SECONDS status
    set +e
    (set -e; "$@") >"$log" 2>&1
    status=$?
    set -e
    local line
    line=$(printf '%-16s %4d s' "$name" $((SECONDS - started)))
    if [ "$status" -eq 0 ]; then
        stage_lines+=("passed  $line")
    else
        cat "$log"
        echo "== $name FAILED with exit status $status; its output is above and in ${log#"$root_dir/"}"
        stage_lines+=("FAILED  $line   ${log#"$root_dir/"}")
        stages_failed=$((stages_failed + 1))
    fi
}

# Prints one line per stage run and the closing count; fails when a stage failed.
finish_stages() {
    echo
    printf '%s\n' "${stage_lines[@]}"
    echo "$((${#stage_lines[@]} - stages_failed)) passed, $stages_failed failed"
    [ "$stages_failed" -eq 0 ]
}
