# Shared by start.sh and test.sh: installs what a fresh Debian 12 machine is missing and builds.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$root_dir/build"
build_packages=(cmake g++ make qt6-base-dev fonts-dejavu-core)
# What each test stage needs beyond the build, so that the test command can ask for all at once.
# Qt for Windows is built from Debian's source with Debian's host tools of the same version.
qt_windows_packages=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev-tools)
windows_packages=("${qt_windows_packages[@]}" make binutils-mingw-w64-x86-64 wine64 fonts-wine nsis
    xvfb xauth xdotool)
sanitizer_packages=(libasan8 libubsan1 libtsan2)
fuzz_packages=(clang libclang-rt-14-dev)
package_packages=(dpkg-dev file lintian pkgconf desktop-file-utils)

# Installs the given Debian packages that are missing: as root with apt-get, otherwise by
# printing the one command to run. A package named twice is asked for once.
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
    "${install[@]}" || { apt-get update && "${install[@]}"; }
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

# Configures the main build tree and builds the program alone, not the tests and benchmarks.
build_program() {
    configure_tree "$build_dir"
    build_targets "$build_dir" bcdemo
}
