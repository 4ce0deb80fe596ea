#!/usr/bin/env bash
# Runs every test: the host build, the board programs natively, under qemu and
# on Debian's armmp kernel under qemu-system-arm (label kernel), the Windows
# build under wine, and the whole suite again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for preset in arm windows host asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# Fuzz runs (clang's libFuzzer) of packinspect's package checks, the builder's
# image path and devsim's scenario reader, side by side (scripts/fuzz-targets.sh
# lists them): each replays the inputs any run has failed on, then makes a
# fixed number of runs from a fixed seed, so that it gives the same answer on
# every run. Long random fuzzing is scripts/fuzz.sh.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
source scripts/fuzz-targets.sh
fuzz_each fuzz_gate gate $(fuzz_target_names) || exit 1

ctest --preset host
ctest --preset asan
