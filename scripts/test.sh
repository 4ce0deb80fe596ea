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
# Each run in a process group of its own, ended with the script whatever ends it.
gates=()
trap 'for gate in "${gates[@]}"; do kill -- -"${gate#*:}" 2>/dev/null || true; done' EXIT
set -m
for target in $(fuzz_target_names); do
  fuzz_gate "$target" >"build/fuzz/gate-$target.out" 2>&1 &
  gates+=("$target:$!")
done
set +m
failed=0
for gate in "${gates[@]}"; do
  wait "${gate#*:}" || failed=1
  cat "build/fuzz/gate-${gate%%:*}.out"
done
gates=()
[ "$failed" -eq 0 ] || exit 1

ctest --preset host
ctest --preset asan
