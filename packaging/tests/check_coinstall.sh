#!/usr/bin/env bash
# Installs the host packages and the board packages beside them (multiarch),
# as a desktop has them, into a throwaway dpkg root: dpkg refuses a path that
# two packages hold, and a Multi-Arch: same file that differs between the
# architectures. mrfprobe is one package for either architecture: the board's
# takes the place of the host's, never sits beside it.
#
#   check_coinstall.sh HOST_BUILD_DIR ARM_BUILD_DIR
set -euo pipefail
host_build=$1 arm_build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/coinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for build in host:"$host_build" arm:"$arm_build"; do
  if ! cpack --config "${build#*:}/CPackConfig.cmake" -B "$work/${build%%:*}" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"; fail "cpack ${build#*:}"
  fi
done

root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
# Nothing of this machine's own dpkg is touched, its log neither; what the
# packages depend on outside ours is not in the root.
in_root() { dpkg --root="$root" --log="$work/dpkg.log" --force-not-root "$@"; }
in_root --add-architecture armhf
installed() {
  dpkg-query --admindir="$admin" -W -f '${db:Status-Abbrev} ${Package}:${Architecture}\n' |
    awk '$1 == "ii" { print $2 }' | LC_ALL=C sort | xargs
}

board=()
for deb in "$work"/arm/*.deb; do
  [[ ${deb##*/} == mrfprobe_* ]] || board+=("$deb")
done
if ! in_root --force-depends -i "$work"/host/*.deb "${board[@]}" >"$work/install.log" 2>&1; then
  grep -A1 "^dpkg: error" "$work/install.log" >&2; fail "the packages do not install together"
fi
want="devsim-simulator:armhf libmrf-dev:amd64 libmrf-dev:armhf libmrf1:amd64 libmrf1:armhf"
want+=" libvellum:armhf mrfprobe:amd64 packwright:amd64 rearview-board-dev:armhf rearview-board:armhf"
[ "$(installed)" = "$want" ] || fail "installed: $(installed)"

# The board's build of mrfprobe, in place of the host's.
if ! in_root --force-depends -i "$work"/arm/mrfprobe_*.deb >"$work/cross.log" 2>&1; then
  cat "$work/cross.log" >&2; fail "mrfprobe:armhf does not take the place of mrfprobe:amd64"
fi
[ "$(installed)" = "${want/mrfprobe:amd64/mrfprobe:armhf}" ] || fail "installed: $(installed)"
readelf -h "$root/usr/bin/mrfprobe" | grep -q "Machine: *ARM$" || fail "/usr/bin/mrfprobe is not the ARM build"
echo "installed together: $want"
