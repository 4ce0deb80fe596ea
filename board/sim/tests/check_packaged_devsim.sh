#!/usr/bin/env bash
# devsim as the packages install it (the host package and the board's
# simulator package, unpacked together) runs the ARM vellumprobe with no
# --preload: it picks the ARM simulator library from its multiarch folder by
# the program's ELF header. libvellum is found in the lib/ folder beside the
# program's bin/ folder, or where --library-path says.
#
#   check_packaged_devsim.sh HOST_BUILD ARM_BUILD SOURCE_DIR
set -euo pipefail
host=$1 arm=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/packaged-devsim.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source/board/sim/tests/unpack_packages.sh"
root=$work/root
unpack_packages "$host" "$arm" "$root"
[ -f "$root/usr/lib/arm-linux-gnueabihf/devsim/libdevsim.so" ] || fail "no ARM simulator library"

scenario=$source/board/sim/scenarios/vellumprobe-stored.scn
want="the vellum addr 0x10060, value is 0x1234"
play() {  # LOG DEVSIM-ARGS...
  local log=$1
  shift
  "$root/usr/bin/devsim" "$@" "$scenario" >"$log" 2>&1 || { cat "$log"; fail "devsim $*"; }
  grep -qx "$want" "$log" || { cat "$log"; fail "vellumprobe's line, devsim $*"; }
}

# A team's staged tree: bin/ and lib/ side by side.
mkdir -p "$work/stage/bin" "$work/stage/lib"
cp "$arm/bin/vellumprobe" "$work/stage/bin/"
cp "$arm/lib/libvellum.so" "$work/stage/lib/"
play "$work/staged.log" "$work/stage/bin/vellumprobe"

# The library elsewhere, named by --library-path.
mkdir -p "$work/prog" "$work/libs"
cp "$arm/bin/vellumprobe" "$work/prog/"
cp "$arm/lib/libvellum.so" "$work/libs/"
play "$work/libpath.log" --library-path "$work/libs" "$work/prog/vellumprobe"

# Without the simulator package, devsim names it.
rm "$root/usr/lib/arm-linux-gnueabihf/devsim/libdevsim.so"
status=0
"$root/usr/bin/devsim" "$work/stage/bin/vellumprobe" "$scenario" >"$work/nosim.log" 2>&1 || status=$?
[ $status -eq 126 ] || { cat "$work/nosim.log"; fail "no simulator library: status $status"; }
grep -q "install devsim-simulator" "$work/nosim.log" || { cat "$work/nosim.log"; fail "no simulator library: message"; }
echo "packaged devsim runs the ARM vellumprobe"
