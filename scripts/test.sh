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

# A short fuzz run of packinspect's package checks (clang's libFuzzer); its
# log is shown only when it finds something.
mkdir -p build
if ! packwright/inspect/fuzz.sh build/fuzz-packinspect 60 > build/fuzz-packinspect.log 2>&1; then
  tail -n 60 build/fuzz-packinspect.log
  echo "fuzz run of packinspect failed; log: build/fuzz-packinspect.log" >&2
  exit 1
fi
echo "fuzz run of packinspect: $(grep -c . build/fuzz-packinspect.log) log lines, no failure"

ctest --preset host
ctest --preset asan
