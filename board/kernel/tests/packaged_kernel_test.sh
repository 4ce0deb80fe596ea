#!/usr/bin/env bash
# devsim --kernel as the packages install it (the host package, the board's
# simulator package, the board programs and libvellum, unpacked together):
# it finds its bed player and the bed's initramfs in its own tree and plays a
# scenario to the installed vellumprobe, whose libvellum is in the multiarch
# folder, with the kernel image it is given; without one it says how to get
# it. It writes nothing into the tree.
#
#   packaged_kernel_test.sh HOST_BUILD ARM_BUILD SOURCE_DIR KERNEL
set -euo pipefail
host=$1 arm=$2 source=$3 kernel=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/packaged-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source/board/sim/tests/unpack_packages.sh"
root=$work/root
unpack_packages "$host" "$arm" "$root"
for f in usr/libexec/devsim/kernel/scenario.py usr/libexec/devsim/kernel/bed.py \
  usr/lib/arm-linux-gnueabihf/devsim/kernel/bed.cpio.gz \
  usr/lib/arm-linux-gnueabihf/devsim/kernel/bed.release; do
  [ -f "$root/$f" ] || fail "the packages have no $f"
done

for name in rearview-board libvellum; do
  debs=("$work"/out/"$name"_*.deb)
  [ -f "${debs[0]}" ] || fail "no $name package"
  dpkg-deb -x "${debs[0]}" "$root"
done
probe=$root/usr/bin/vellumprobe
[ -f "$root/usr/lib/arm-linux-gnueabihf/libvellum.so" ] || fail "libvellum is not in the multiarch folder"

scenario=$source/board/sim/scenarios/vellumprobe-stored.scn
# Away from the source tree, so that only the installed files can be found.
cp "$scenario" "$work/stored.scn"
cd "$work"
find "$root" | sort >"$work/before.list"

status=0
"$root/usr/bin/devsim" --kernel --kernel-image "$kernel" "$probe" stored.scn \
  >played.log 2>&1 || status=$?
[ $status -eq 0 ] || { cat played.log; fail "devsim --kernel exited with $status"; }
grep -qx "the vellum addr 0x10060, value is 0x1234" played.log || { cat played.log; fail "no line"; }
grep -q "ARM on the kernel: /run/bin/vellumprobe" played.log || { cat played.log; fail "no start"; }

release=$(cat "$root/usr/lib/arm-linux-gnueabihf/devsim/kernel/bed.release")
status=0
XDG_CACHE_HOME=$work/cache "$root/usr/bin/devsim" --kernel "$probe" stored.scn >nokernel.log 2>&1 \
  || status=$?
[ $status -eq 125 ] || { cat nokernel.log; fail "with no kernel image: status $status, not 125"; }
grep -q "no kernel image for the test bed: fetch Debian's armhf kernel $release, .*devsim --kernel-setup" \
  nokernel.log || { cat nokernel.log; fail "no word of the kernel to fetch"; }
# devsim --kernel-setup fetches the release's package (a stand-in apt-get
# here makes it) and extracts it into the cache, where --kernel finds it.
mkdir -p "$work/fake/bin" "$work/pkg/DEBIAN" "$work/pkg/boot"
cp "$kernel" "$work/pkg/boot/vmlinuz-$release"
printf 'Package: linux-image-%s\nVersion: 1\nArchitecture: armhf\nMaintainer: t <t@t>\nDescription: t\n' \
  "$release" >"$work/pkg/DEBIAN/control"
dpkg-deb -b "$work/pkg" "$work/image.deb" >/dev/null
printf '#!/bin/sh\necho "$*" >>"%s/apt.calls"\ncp "%s/image.deb" ./linux-image.deb\n' \
  "$work" "$work" >"$work/fake/bin/apt-get"
chmod +x "$work/fake/bin/apt-get"
PATH=$work/fake/bin:$PATH XDG_CACHE_HOME=$work/cache "$root/usr/bin/devsim" --kernel-setup \
  >setup.log 2>&1 || { cat setup.log; fail "devsim --kernel-setup failed"; }
grep -qx "download -q linux-image-$release:armhf" "$work/apt.calls" || fail "apt-get was not asked for the release"
XDG_CACHE_HOME=$work/cache "$root/usr/bin/devsim" --kernel "$probe" stored.scn >cached.log 2>&1 \
  || { cat setup.log cached.log; fail "devsim --kernel did not find the fetched kernel"; }
grep -qx "the vellum addr 0x10060, value is 0x1234" cached.log || { cat cached.log; fail "no line"; }

# When apt cannot fetch it, devsim says what apt needs.
mkdir -p "$work/noarch/bin"
printf '#!/bin/sh\nexit 100\n' >"$work/noarch/bin/apt-get"
chmod +x "$work/noarch/bin/apt-get"
status=0
PATH=$work/noarch/bin:$PATH XDG_CACHE_HOME=$work/nocache "$root/usr/bin/devsim" --kernel-setup \
  >nosetup.log 2>&1 || status=$?
[ $status -eq 125 ] || { cat nosetup.log; fail "a failed download: status $status, not 125"; }
grep -q "apt must know the armhf architecture: sudo dpkg --add-architecture armhf" nosetup.log \
  || { cat nosetup.log; fail "no word of what apt needs"; }

find "$root" | sort >"$work/after.list"
diff "$work/before.list" "$work/after.list" || fail "devsim --kernel wrote into the install"
echo "packaged devsim --kernel plays to an installed program and names the kernel it needs"
