#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  # host build and tests
  build-essential cmake ninja-build pkg-config file
  libgtest-dev libgmock-dev libbenchmark-dev libstb-dev zlib1g-dev libdeflate-dev
  clang libclang-rt-14-dev
  # memcheck runs the builder on the image seeds (packwright_seed_tests)
  valgrind
  # rewrites the JPEG test files (packwright/tests/jpeg/write_jpegs.py) and writes the
  # benchmarks' images (bench/png_vs_pillow.py, bench/large_images.py)
  python3-pil
  # board cross build and its emulator
  g++-arm-linux-gnueabihf qemu-user
  # the kernel test bed (setup-kernel-bed.sh fetches its kernel and busybox)
  qemu-system-arm cpio
  # Windows build and the runtime its tests run under
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine
  # man pages, Debian packages, the Windows zip, and the tests that check them
  scdoc man-db dpkg-dev lintian zip unzip python3
  # provides resize2fs, which the system uses as shipped
  e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  . "$(dirname "$0")"/as-root.sh
  [ "$sudo" != no_root ] || no_root apt-get update "&&" apt-get install --no-install-recommends "${missing[@]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$(dirname "$0")"/setup-kernel-bed.sh
