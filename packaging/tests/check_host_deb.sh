#!/usr/bin/env bash
# Packs the host build as a Debian package and uses what it holds: lintian
# finds no error, the programs pack and verify the example exactly as the
# build's own builder packs it, devsim plays a scenario with the simulator
# library it ships, the man pages render, and a project finds the CMake
# package and packs through it.
#
#   check_host_deb.sh BUILD_DIR SOURCE_DIR BUILD_PACKWRIGHT BUILD_EVTMON
set -euo pipefail
build=$1 source=$2 build_packwright=$3 build_evtmon=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/host-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; fail "cpack"
fi
# The host tools, mrfprobe, and libmrf with its development files.
debs=("$work"/out/*.deb)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | xargs)
[ "$names" = "libmrf-dev libmrf1 mrfprobe packwright" ] || fail "packages made: ${debs[*]##*/}"
deb=$(ls "$work"/out/packwright_*.deb)
arch=$(dpkg --print-architecture)
root=$work/root
# lintian leaves its mldbm-* files in its temporary folder: this one goes
# with the work folder.
mkdir "$work/lintian-tmp"
for d in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$d" Architecture)" = "$arch" ] || fail "architecture of ${d##*/}"
  TMPDIR=$work/lintian-tmp lintian --pedantic --fail-on error,warning,info,pedantic "$d" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian ${d##*/}"; }
  dpkg-deb -x "$d" "$root"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 zlib1g; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib: $depends"
done
# devsim --kernel runs Python; ARM programs run under qemu-user, the kernel
# under qemu-system-arm.
[[ ", $depends," == *", python3,"* ]] || fail "Depends lacks python3: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = qemu-user ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = qemu-system-arm ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
# mrfprobe is built on libmrf.
probe_depends=$(dpkg-deb -f "$work"/out/mrfprobe_*.deb Depends)
for lib in "libmrf1 (= " "libc6 (>= "; do
  [[ ", $probe_depends" == *", $lib"* ]] || fail "mrfprobe Depends lacks $lib: $probe_depends"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libmrf=$root/usr/lib/$multiarch/libmrf.so.1
for d in "$work"/out/libmrf*.deb; do
  [ "$(dpkg-deb -f "$d" Multi-Arch)" = same ] || fail "${d##*/} is not Multi-Arch: same"
done
# The stated C library version is the highest the library binds.
wanted=$(readelf --version-info --wide "$libmrf" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
         sort -uV | tail -1)
[ "$(dpkg-deb -f "$work"/out/libmrf1_*.deb Depends)" = "libc6 (>= $wanted)" ] \
  || fail "libmrf1 Depends $(dpkg-deb -f "$work"/out/libmrf1_*.deb Depends), binds GLIBC_$wanted"
for file in usr/bin/Packwright usr/bin/packinspect usr/bin/devsim usr/bin/mrfprobe \
            usr/libexec/devsim/libdevsim.so usr/share/man/man1/mrfprobe.1.gz usr/include/mrf.h \
            usr/lib/$multiarch/libmrf.so.1 usr/lib/$multiarch/pkgconfig/libmrf.pc \
            usr/lib/$multiarch/cmake/Mrf/MrfConfig.cmake \
            usr/share/man/man1/Packwright.1.gz usr/share/man/man1/packinspect.1.gz \
            usr/share/man/man1/devsim.1.gz usr/lib/cmake/Packwright/PackwrightConfig.cmake \
            usr/share/doc/packwright/copyright usr/share/doc/packwright/changelog.gz; do
  [ -f "$root/$file" ] || fail "missing $file"
done
# The docs/ files as they are in the source tree, and the README with its
# links to them made relative to the folder they share.
sed 's|](docs/|](|g' "$source/README.md" | cmp - "$root/usr/share/doc/packwright/README.md" ||
  fail "README.md is not installed with its links beside the docs"
for link in $(grep -o '](\([^)#]*\)' "$root/usr/share/doc/packwright/README.md" | sed 's/^](//' | grep -v '://' | sort -u); do
  [ -e "$root/usr/share/doc/packwright/$link" ] || fail "the installed README's link $link leads nowhere"
done
for doc in docs/builder.md docs/packinspect.md docs/board.md docs/rearview.md docs/rearview-bed.png docs/devsim.md \
           docs/kernel-bed.md docs/install.md docs/testing.md docs/package-format.md; do
  cmp "$root/usr/share/doc/packwright/${doc#docs/}" "$source/$doc" || fail "$doc is not installed as it is"
done

cd "$source/examples"
"$root/usr/bin/Packwright" example.rc "$work/deb.pkg" >/dev/null || fail "packaged Packwright"
"$build_packwright" example.rc "$work/build.pkg" >/dev/null || fail "built Packwright"
cmp "$work/deb.pkg" "$work/build.pkg" || fail "the packages differ"
"$root/usr/bin/packinspect" verify "$work/deb.pkg" || fail "packinspect verify"
LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$root/usr/bin/mrfprobe" "$work/deb.pkg" 21 >"$work/probe.out" \
  || fail "packaged mrfprobe"
[ "$(cat "$work/probe.out")" = "id 21 at offset 568: image 12 x 12 ARGB8888, 576 bytes" ] \
  || fail "mrfprobe prints $(cat "$work/probe.out")"

# The documented libmrf example, built against the unpacked packages through
# pkg-config and through the CMake package, run on the package.
/usr/bin/python3 "$source/packaging/tests/doc_example.py" "$source/docs/package-format.md" \
  "$work/show" || fail "the libmrf example"
PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig \
  pkg-config --cflags --libs libmrf >"$work/show.flags" || fail "pkg-config libmrf"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$work/show/show.c" -o "$work/show-pc" $(cat "$work/show.flags") \
  || fail "build the example through pkg-config"
cmake -S "$work/show" -B "$work/show-cmake" -G Ninja -DMrf_DIR="$root/usr/lib/$multiarch/cmake/Mrf" \
  >"$work/show.log" 2>&1 && cmake --build "$work/show-cmake" >>"$work/show.log" 2>&1 \
  || { cat "$work/show.log"; fail "build the example through CMake"; }
for show in "$work/show-pc" "$work/show-cmake/show"; do
  out=$(LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$show" "$work/deb.pkg" 21) || fail "$show exits $?"
  [ "$out" = "id 21: type 1, 12 x 12, 576 bytes" ] || fail "$show prints '$out'"
done

# A native program outside any build folder: devsim preloads its own library.
mkdir "$work/bin"
cp "$build_evtmon" "$work/bin/evtmon"
printf '%s\n' "driver low_power" start "wait line F_SETSIG success" "send low_power 1" \
  "wait line into lowpower!" stop >"$work/evtmon.scn"
"$root/usr/bin/devsim" "$work/bin/evtmon" "$work/evtmon.scn" >"$work/devsim.log" 2>&1 \
  || { cat "$work/devsim.log"; fail "packaged devsim"; }
grep -qx "lowpower_signal_status: 1" "$work/devsim.log" || { cat "$work/devsim.log"; fail "devsim output"; }

for page in Packwright packinspect devsim mrfprobe; do
  text=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err")
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warns on $page.1"; }
  grep -q "^ *$page - " <<<"$text" || fail "$page.1 has no NAME line"
  # Every installed document a page names is in the package.
  for doc in $(grep -o '/usr/share/doc/[^ ,;)]*' <<<"$text" | sed 's/[.]$//' | sort -u); do
    [ -e "$root$doc" ] || fail "$page.1 names $doc, which the package lacks"
  done
  if grep -qi "readme" <<<"$(grep -v /usr/share/doc/ <<<"$text")"; then
    fail "$page.1 names a README not by its installed path"
  fi
done

for tool in Packwright packinspect devsim; do
  grep -q "add_executable(Packwright::$tool IMPORTED)" \
    "$root/usr/lib/cmake/Packwright/PackwrightTargets.cmake" || fail "no Packwright::$tool target"
done

# The example consumer, finding the unpacked package.
cmake -S "$source/examples/consumer" -B "$work/consumer" -G Ninja \
  -DPackwright_DIR="$root/usr/lib/cmake/Packwright" >"$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log"; fail "configure the consumer"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log"; fail "build the consumer"; }
(cd "$source/examples/consumer" && "$build_packwright" ui.rc "$work/ui.pkg" >/dev/null) \
  || fail "built Packwright on the consumer's script"
cmp "$work/consumer/ui/ui.pkg" "$work/ui.pkg" || fail "the consumer's package differs"
echo "host package $(basename "$deb") checked"
