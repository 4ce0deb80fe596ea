#!/usr/bin/env bash
# Long random fuzzing, apart from the test command: builds the fuzz preset and
# runs one target, or every target side by side, for SECONDS (default 600)
# from a seed of the clock. Each target replays its regression inputs first,
# then starts from its writer's seeds, those inputs and its corpus of earlier
# runs (build/fuzz/corpus-TARGET, kept). An input a run fails on is written
# into the target's regression folder, which scripts/test.sh replays: commit
# it with the fix.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-targets.sh

usage() {
  echo "usage: scripts/fuzz.sh [TARGET|all] [SECONDS]; targets:" $(fuzz_target_names) >&2
  exit 2
}
[ $# -le 2 ] || usage
target=${1:-all}
seconds=${2:-600}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
if [ "$target" = all ]; then
  targets=$(fuzz_target_names)
elif fuzz_target "$target"; then
  targets=$target
else
  usage
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# fuzz_long NAME: one long run; prints its result, and each input it failed on.
fuzz_long() {
  fuzz_target "$1"
  local log=build/fuzz/long-$1.log corpus=build/fuzz/corpus-$1 seeds=build/fuzz/long-$1-seeds
  if ! fuzz_replay "$1" "$log"; then
    echo "$1: no long run before that input is mended" >&2
    return 1
  fi
  rm -rf "$seeds"
  mkdir -p "$corpus" "$fuzz_regressions"
  build/fuzz/testbin/"$fuzz_seed_writer" "$seeds" >"$log" 2>&1
  local before
  before=$(fuzz_failures "$fuzz_regressions")
  if build/fuzz/testbin/"$fuzz_program" -max_total_time="$seconds" $(fuzz_options) \
    -artifact_prefix="$fuzz_regressions/" -print_final_stats=1 \
    "$corpus" "$seeds" "$fuzz_regressions" >>"$log" 2>&1; then
    echo "$1: ${seconds} s, no failure; log: $log"
    return 0
  fi
  tail -n 40 "$log"
  local input
  for input in $(comm -13 <(printf '%s\n' "$before") <(fuzz_failures "$fuzz_regressions")); do
    echo "$1 failed on $input (kept there: commit it with the fix)" >&2
  done
  echo "$1: the run failed; log: $log" >&2
  return 1
}

# shellcheck disable=SC2086
fuzz_each fuzz_long long $targets
