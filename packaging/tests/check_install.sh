#!/usr/bin/env bash
# Installs each component of a native build on its own, with DESTDIR and
# --prefix, checks that it holds just its files, and builds the board caller
# against the installed files, then runs it with the driver simulator.
#
#   check_install.sh BUILD_DIR SOURCE_DIR DEVSIM_LIBRARY
set -euo pipefail
build=$1 source=$2 devsim=$3
prefix=/opt/rearview
work=$(mktemp -d "${TMPDIR:-/tmp}/install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# component: the files it installs (patterns below the prefix)
declare -A expected=(
  [packwright]="bin/Packwright bin/packinspect bin/devsim libexec/devsim/libdevsim.so
    libexec/devsim/libdevsim-record.so
    libexec/devsim/kernel/scenario.py libexec/devsim/kernel/bed.py
    share/man/man1/Packwright.1.gz share/man/man1/packinspect.1.gz share/man/man1/devsim.1.gz
    lib/cmake/Packwright/PackwrightConfig.cmake lib/cmake/Packwright/PackwrightConfigVersion.cmake
    lib/cmake/Packwright/PackwrightTargets.cmake lib/cmake/Packwright/PackwrightTargets-*.cmake
    lib/cmake/Packwright/PackwrightAddPackage.cmake
    share/doc/packwright/copyright share/doc/packwright/changelog.gz
    share/doc/packwright/README.md share/doc/packwright/builder.md
    share/doc/packwright/packinspect.md share/doc/packwright/board.md share/doc/packwright/rearview.md
    share/doc/packwright/rearview-bed.png share/doc/packwright/devsim.md
    share/doc/packwright/kernel-bed.md share/doc/packwright/install.md
    share/doc/packwright/testing.md share/doc/packwright/package-format.md"
  [board]="bin/evtmon bin/lpwait bin/evtread bin/uartlink bin/vellumprobe bin/rearview
    share/man/man1/evtmon.1.gz share/man/man1/lpwait.1.gz share/man/man1/evtread.1.gz
    share/man/man1/uartlink.1.gz share/man/man1/vellumprobe.1.gz share/man/man1/rearview.1.gz"
  [mrfprobe]="bin/mrfprobe share/man/man1/mrfprobe.1.gz
    share/doc/mrfprobe/copyright share/doc/mrfprobe/changelog.gz"
  [vellum]="lib/libvellum.so"
  [mrf]="lib/*-linux-gnu/libmrf.so.1 lib/*-linux-gnu/libmrf.so.1.*
    share/doc/libmrf1/copyright share/doc/libmrf1/changelog.gz"
  [mrf-dev]="include/mrf.h lib/*-linux-gnu/libmrf.so lib/*-linux-gnu/pkgconfig/libmrf.pc
    lib/*-linux-gnu/cmake/Mrf/MrfConfig.cmake lib/*-linux-gnu/cmake/Mrf/MrfConfigVersion.cmake
    lib/*-linux-gnu/cmake/Mrf/MrfTargets.cmake lib/*-linux-gnu/cmake/Mrf/MrfTargets-*.cmake
    share/doc/libmrf-dev/copyright share/doc/libmrf-dev/changelog.gz"
  [board-dev]="include/vellum.h include/vellum_ioctl.h include/crc16.h lib/crc16.o
    lib/pkgconfig/libvellum.pc lib/pkgconfig/crc16.pc
    lib/cmake/Vellum/VellumConfig.cmake lib/cmake/Vellum/VellumConfigVersion.cmake
    lib/cmake/Vellum/VellumTargets.cmake lib/cmake/Vellum/VellumTargets-*.cmake"
)

for component in "${!expected[@]}"; do
  stage=$work/$component
  if ! DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --component "$component" \
       >"$work/$component.log" 2>&1; then
    cat "$work/$component.log"; fail "install $component"; continue
  fi
  mapfile -t files < <(cd "$stage$prefix" && find . -type f | sed 's|^\./||' | sort)
  for file in "${files[@]}"; do
    match=0
    for pattern in ${expected[$component]}; do
      # shellcheck disable=SC2053
      [[ $file == $pattern ]] && match=1
    done
    [ $match -eq 1 ] || fail "$component installs $file"
  done
  for pattern in ${expected[$component]}; do
    compgen -G "$stage$prefix/$pattern" >/dev/null || fail "$component lacks $pattern"
  done
done

# The pkg-config files name the prefix installed to.
for pc in libvellum crc16; do
  grep -qx "prefix=$prefix" "$work/board-dev$prefix/lib/pkgconfig/$pc.pc" || fail "$pc.pc prefix"
done
grep -qx "prefix=$prefix" "$work/mrf-dev$prefix"/lib/*/pkgconfig/libmrf.pc || fail "libmrf.pc prefix"

# Everything in one prefix, as a board image's build stages it.
all=$work/all
for component in "${!expected[@]}"; do
  DESTDIR=$all cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
if PKG_CONFIG_SYSROOT_DIR=$all PKG_CONFIG_LIBDIR=$all$prefix/lib/pkgconfig \
   cmake -S "$source/packaging/tests/board-caller" -B "$work/caller" -G Ninja \
     -DCMAKE_PREFIX_PATH="$all$prefix" >"$work/caller.log" 2>&1 &&
   PKG_CONFIG_SYSROOT_DIR=$all PKG_CONFIG_LIBDIR=$all$prefix/lib/pkgconfig \
   cmake --build "$work/caller" >>"$work/caller.log" 2>&1; then
  mkdir "$work/devices" && : >"$work/devices/vlm"
  out=$(LD_PRELOAD=$devsim DEVSIM_DIR=$work/devices LD_LIBRARY_PATH=$all$prefix/lib "$work/caller/caller") \
    || fail "caller exits $?"
  [ "$out" = "0x500 0x604a" ] || fail "caller prints '$out'"
else
  cat "$work/caller.log"; fail "build the board caller against the install"
fi

[ $failed -eq 0 ] && echo "components installed: ${!expected[*]}"
exit $failed
