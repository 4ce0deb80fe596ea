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

# A short fuzz run of packinspect's package checks (clang's libFuzzer) on the
# seeds fuzz_seeds writes; its log is shown only when it finds something. A
# single allocation above the limit counts as a failure: no input of at most
# max_len bytes may make the check ask for that much.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz=build/fuzz/run
rm -rf "$fuzz"
mkdir -p "$fuzz/corpus"
if ! (build/fuzz/testbin/fuzz_seeds "$fuzz/seeds" &&
  cd "$fuzz" && ../testbin/fuzz_verify -max_total_time=60 -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 corpus seeds) \
  >build/fuzz/run.log 2>&1; then
  tail -n 60 build/fuzz/run.log
  echo "fuzz run of packinspect failed; log: build/fuzz/run.log" >&2
  exit 1
fi
echo "fuzz run of packinspect: $(grep -c . build/fuzz/run.log) log lines, no failure"

ctest --preset host
ctest --preset asan
