#!/usr/bin/env bash
# Runs every test: the host build, the board programs natively and under qemu,
# the Windows build under wine, and the whole suite again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for preset in arm windows host asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

ctest --preset host
ctest --preset asan

# A short fuzz run of packinspect's package checks (clang's libFuzzer).
packwright/pkgtool/fuzz.sh build/fuzz-packinspect 60
