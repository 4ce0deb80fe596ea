#!/usr/bin/env bash
# Fetches what the kernel test bed boots and builds against: Debian's armmp
# kernel image, its headers and busybox-static, all armhf, extracted under
# build/debian-arm/root (never into /), and the host's kbuild tools of the
# same version. The release is the one Debian's linux-image-armmp depends on
# today. Safe to run again: nothing is fetched while that release is there;
# when apt cannot fetch it, its lists are refreshed and the look-up made again.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dest=$repo/build/debian-arm

. "$repo/scripts/as-root.sh"
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
  $sudo apt-get update -q
fi

# The first package a package depends on, without its architecture; nothing
# when apt does not know the package yet.
depends_on() {  # PACKAGE PATTERN
  { apt-cache depends "$1" 2>/dev/null || true; } |
    sed -n "s/^ *Depends: <\{0,1\}\($2\)\(:armhf\)\{0,1\}>\{0,1\}\$/\1/p" | head -n 1
}

# Sets image, release, abi, version and kbuild from apt's lists.
look_up() {
  image=$(depends_on linux-image-armmp:armhf 'linux-image-[^ :]*-armmp')
  if [ -z "$image" ]; then
    $sudo apt-get update -q
    image=$(depends_on linux-image-armmp:armhf 'linux-image-[^ :]*-armmp')
  fi
  if [ -z "$image" ]; then
    echo "setup: apt offers no linux-image-armmp for armhf" >&2
    exit 1
  fi
  release=${image#linux-image-}
  abi=${release%-armmp}
  version=$( (apt-cache policy "$image:armhf" || true) | sed -n 's/^ *Candidate: //p')
  kbuild=$(depends_on "linux-headers-$release:armhf" 'linux-kbuild-[^ :]*')
  if [ -z "$version" ] || [ -z "$kbuild" ]; then
    echo "setup: cannot tell the version or the kbuild package of $image" >&2
    exit 1
  fi
}

# Installs the host's kbuild tools and extracts the armhf packages; fails
# when apt cannot fetch them (lists older than the archive).
fetch() {
  # The headers' scripts are the host's kbuild tools, of the headers' version.
  if [ "$(dpkg-query -W -f='${Version}' "$kbuild" 2>/dev/null)" != "$version" ]; then
    $sudo apt-get install -y -q --no-install-recommends "$kbuild=$version" || return 1
  fi
  [ -e "$stamp" ] && return 0
  rm -rf "$dest"
  mkdir -p "$dest/debs" "$dest/root"
  (cd "$dest/debs" && apt-get download -q "$image:armhf=$version" \
    "linux-headers-$release:armhf=$version" "linux-headers-$abi-common=$version" \
    busybox-static:armhf) || return 1
  for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root" || return 1
  done

  # The headers name the common headers and kbuild by absolute or relative
  # paths into /usr; point them at the extracted copy and the host's tools.
  headers=$dest/root/usr/src/linux-headers-$release
  sed -i "s|/usr/src/|$dest/root/usr/src/|" "$headers/Makefile" || return 1
  mkdir -p "$dest/root/usr/lib"
  ln -sfn "/usr/lib/$kbuild" "$dest/root/usr/lib/$kbuild"
  rm -rf "$dest/debs"
  touch "$stamp"
  echo "setup: kernel bed $release ($version) in $dest/root"
}

look_up
stamp=$dest/root/.bed-$release-$version
if ! fetch; then
  echo "setup: fetching failed; refreshing apt's lists and trying again" >&2
  $sudo apt-get update -q
  look_up
  stamp=$dest/root/.bed-$release-$version
  fetch
fi
