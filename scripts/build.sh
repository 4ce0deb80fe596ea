#!/usr/bin/env bash
# Builds everything (host tools, board programs, Windows builder), makes the Debian packages
# and the Windows zip, and packs the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for preset in host arm windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

for preset in host arm windows; do
  cpack --config "build/$preset/CPackConfig.cmake" -B build/packages >/dev/null
done
echo "packages written: $(cd build/packages && ls *.deb *.zip | xargs)"

mkdir -p build/example
cd examples
../build/host/bin/Packwright example.rc ../build/example/example.pkg
echo "package written: build/example/example.pkg ($(stat -c %s ../build/example/example.pkg) bytes)"
