#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package as a packager would (install prefix /usr, Debian's hardening flags,
# no tests), checks it with lintian, unpacks it into a scratch root, and builds the example
# programs against the unpacked library, demo_schedule through pkg-config and both through
# find_package(skarnel), running each on the simulated card; then installs the build into a
# prefix of its own and builds and runs them there in each of the README's forms.
# Nothing is installed on the machine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${build_packages[@]}" "${package_packages[@]}"

package_dir="$root_dir/build-package"
scratch_root="$package_dir/scratch-root"
# Debian's compiler and linker flags with every hardening feature, as debhelper passes them; no
# run path, since the library lies where the loader looks.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { echo "$(dpkg-buildflags --get "$1") $(dpkg-buildflags --get CPPFLAGS)"; }
build_tree "$package_dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DCMAKE_SKIP_INSTALL_RPATH=ON \
    -DCMAKE_C_FLAGS="$(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
rm -f "$package_dir"/*.deb
(cd "$package_dir" && cpack -G DEB)
deb=$(echo "$package_dir"/bcdemo_*.deb)

echo "== lintian $(basename "$deb")"
lintian --fail-on warning,error --display-info "$deb"

rm -rf "$scratch_root"
dpkg -x "$deb" "$scratch_root"
usr="$scratch_root/usr"
libdir="$usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
failed=0
for path in bin/bcdemo bin/skbus bin/skbusview include/skarnel.h include/skarnel_sim.h \
    "${libdir#"$usr/"}/libskarnel.so.1" "${libdir#"$usr/"}/pkgconfig/skarnel.pc" \
    "${libdir#"$usr/"}/cmake/skarnel/skarnelConfig.cmake" share/applications/bcdemo.desktop \
    share/icons/hicolor/scalable/apps/bcdemo.svg share/man/man1/bcdemo.1.gz \
    share/applications/skbusview.desktop share/icons/hicolor/scalable/apps/skbusview.svg \
    share/man/man1/skbus.1.gz share/man/man1/skbusview.1.gz share/man/man3/skarnel.3.gz \
    share/man/man3/skarnel_sim.3.gz share/doc/bcdemo/copyright share/doc/bcdemo/changelog.gz \
    share/doc/bcdemo/examples/demo_schedule.c share/doc/bcdemo/examples/bus_formats.c \
    share/doc/bcdemo/examples/rt_model.c share/doc/bcdemo/examples/rate_groups.c; do
    [ -e "$usr/$path" ] || { echo "test-package: the package has no /usr/$path" >&2; failed=1; }
done
[ "$(readelf -d "$libdir/libskarnel.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" \
    = libskarnel.so.1 ] || { echo "test-package: libskarnel.so.1 lacks its SONAME" >&2; failed=1; }
# The reference pages as an installed package gives them: `man 3 skarnel` shows the page, and
# `man -k skarnel` finds both in an index made of the package's man folder alone.
scratch_man="$package_dir/scratch-man"
rm -rf "$scratch_man"
cp -r "$usr/share/man" "$scratch_man"
mandb --quiet --create "$scratch_man"
man -M "$scratch_man" 3 skarnel 2>/dev/null | grep -q "skBCGetHBufMsgDecoded" \
    || { echo "test-package: man 3 skarnel does not show the library's page" >&2; failed=1; }
for page in skarnel skarnel_sim; do
    man -M "$scratch_man" -k skarnel | grep -q "^$page (3)" \
        || { echo "test-package: man -k skarnel does not find $page(3)" >&2; failed=1; }
done
desktop-file-validate "$usr/share/applications/bcdemo.desktop" || failed=1
desktop-file-validate "$usr/share/applications/skbusview.desktop" || failed=1

# Runs an example build on a card of its own and checks that it loads libskarnel.so.1 from the
# given folder, in the environment it is called in: run_example <program> <library folder>.
run_example() {
    local program=$1 expected=$2
    local loaded
    loaded=$(ldd "$program")
    if [[ $loaded != *"=> $expected/libskarnel.so.1 "* ]]; then
        echo "test-package: $program does not load $expected/libskarnel.so.1" >&2
        return 1
    fi
    SKARNEL_SIM="card=test-package-$$" "$program" >/dev/null
}

example_dir="$package_dir/example"
rm -rf "$example_dir"
mkdir -p "$example_dir"
echo "== example through pkg-config"
# The scratch root stands where the package's /usr would be: pkg-config puts it before every
# path, including those it would otherwise leave out as the system's own.
# shellcheck disable=SC2046 # the flags are separate words
cc "$usr/share/doc/bcdemo/examples/demo_schedule.c" -o "$example_dir/demo_schedule-pkgconfig" \
    $(PKG_CONFIG_SYSROOT_DIR="$scratch_root" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" \
      PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
      pkg-config --cflags --libs skarnel)
LD_LIBRARY_PATH="$libdir" run_example "$example_dir/demo_schedule-pkgconfig" "$libdir" || failed=1

echo "== example through find_package(skarnel)"
cmake -S "$usr/share/doc/bcdemo/examples" -B "$example_dir/cmake" -DCMAKE_PREFIX_PATH="$usr" \
    >/dev/null
cmake --build "$example_dir/cmake"
LD_LIBRARY_PATH="$libdir" run_example "$example_dir/cmake/demo_schedule" "$libdir" || failed=1
# The RT model and rate group examples use the simulated card's own header, skarnel_sim.h,
# from the package too.
for example in rt_model rate_groups; do
    LD_LIBRARY_PATH="$libdir" run_example "$example_dir/cmake/$example" "$libdir" || failed=1
done

# An install prefix the loader does not search, as `cmake --install --prefix ~/.local` makes:
# the README's forms, a run path or LD_LIBRARY_PATH for pkg-config and nothing for CMake, whose
# build tree gives a program the library's folder as its run path.
echo "== example against the prefix $package_dir/prefix"
prefix="$package_dir/prefix"
rm -rf "$prefix"
cmake --install "$package_dir" --prefix "$prefix" >/dev/null
# The licence's text goes with it, for systems without Debian's copy that the package names.
cmp -s "$root_dir/LICENSE" "$prefix/share/doc/bcdemo/LICENSE" \
    || { echo "test-package: cmake --install puts no LICENSE into share/doc/bcdemo" >&2; failed=1; }
example="$prefix/share/doc/bcdemo/examples/demo_schedule.c"
export PKG_CONFIG_PATH="$prefix/${libdir#"$usr/"}/pkgconfig"
unset LD_LIBRARY_PATH
prefix_libdir=$(pkg-config --variable=libdir skarnel)
# shellcheck disable=SC2046 # the flags are separate words
cc "$example" $(pkg-config --cflags --libs skarnel) -Wl,-rpath,"$prefix_libdir" \
    -o "$example_dir/demo_schedule-rpath"
run_example "$example_dir/demo_schedule-rpath" "$prefix_libdir" || failed=1
# shellcheck disable=SC2046
cc "$example" $(pkg-config --cflags --libs skarnel) -o "$example_dir/demo_schedule-prefix"
LD_LIBRARY_PATH="$prefix_libdir" run_example "$example_dir/demo_schedule-prefix" \
    "$prefix_libdir" || failed=1
cmake -S "$prefix/share/doc/bcdemo/examples" -B "$example_dir/cmake-prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$example_dir/cmake-prefix"
for example in demo_schedule rt_model rate_groups; do
    run_example "$example_dir/cmake-prefix/$example" "$prefix_libdir" || failed=1
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "test-package: $(basename "$deb") passes lintian, installs its paths, and the example" \
     "builds against it and against another prefix through pkg-config and find_package and runs"
