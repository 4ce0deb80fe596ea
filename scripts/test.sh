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

# Short fuzz runs (clang's libFuzzer) of packinspect's package checks and of
# the builder's image path, each on the seeds its seed writer makes; a log is
# shown only when its run finds something. A single allocation above the
# limit counts as a failure: no input of at most max_len bytes may make the
# code ask for that much.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz_run() {  # NAME TARGET SEED-WRITER MALLOC-LIMIT-MB
  local run=build/fuzz/run-$1 log=build/fuzz/run-$1.log
  rm -rf "$run"
  mkdir -p "$run/corpus"
  if ! (build/fuzz/testbin/"$3" "$run/seeds" &&
    cd "$run" && ../testbin/"$2" -max_total_time=60 -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb="$4" -print_final_stats=1 corpus seeds) \
    >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz run of $1 failed; log: $log" >&2
    exit 1
  fi
  echo "fuzz run of $1: $(grep -c . "$log") log lines, no failure"
}
fuzz_run packinspect fuzz_verify fuzz_seeds 64
# libmrf against packinspect's walk on the same bytes: any difference fails.
fuzz_run mrf fuzz_mrf fuzz_seeds 64
# Images may decode to 16 MB of pixels (4 Mpixels), plus the decoder's own.
fuzz_run images fuzz_images fuzz_image_seeds 512
# The fast image paths against the whole decoder: any difference is a failure.
fuzz_run image-rows fuzz_image_rows fuzz_image_seeds 512
# devsim's scenario reader: every input parses or is refused with its line.
fuzz_run scenario fuzz_scenario fuzz_scenario_seeds 64

ctest --preset host
ctest --preset asan
