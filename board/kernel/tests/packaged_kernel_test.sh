#!/usr/bin/env bash
# devsim --kernel as the packages install it (the host package and the
# board's simulator package, unpacked together): it finds its bed player and
# the bed's initramfs in its own tree and plays a scenario with the kernel
# image it is given; without one it says which kernel to name.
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

scenario=$source/board/sim/scenarios/vellumprobe-stored.scn
# Away from the source tree, so that only the installed files can be found.
mkdir -p "$work/stage/bin" "$work/stage/lib"
cp "$arm/bin/vellumprobe" "$work/stage/bin/"
cp "$arm/lib/libvellum.so" "$work/stage/lib/"
cp "$scenario" "$work/stored.scn"
cd "$work"

status=0
"$root/usr/bin/devsim" --kernel --kernel-image "$kernel" stage/bin/vellumprobe stored.scn \
  >played.log 2>&1 || status=$?
[ $status -eq 0 ] || { cat played.log; fail "devsim --kernel exited with $status"; }
grep -qx "the vellum addr 0x10060, value is 0x1234" played.log || { cat played.log; fail "no line"; }
grep -q "ARM on the kernel: /run/bin/vellumprobe" played.log || { cat played.log; fail "no start"; }

release=$(cat "$root/usr/lib/arm-linux-gnueabihf/devsim/kernel/bed.release")
status=0
"$root/usr/bin/devsim" --kernel stage/bin/vellumprobe stored.scn >nokernel.log 2>&1 || status=$?
[ $status -eq 125 ] || { cat nokernel.log; fail "with no kernel image: status $status, not 125"; }
grep -q "no kernel image for the test bed: name Debian's armhf kernel $release, .*--kernel-image" \
  nokernel.log || { cat nokernel.log; fail "no word of the kernel to name"; }
echo "packaged devsim --kernel plays on the bed and names the kernel it needs"
