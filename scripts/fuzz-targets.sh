# The libFuzzer targets of the fuzz preset and how each is run, sourced from
# the top of the checkout by scripts/test.sh (short runs, the same on every
# run) and scripts/fuzz.sh (long random runs).

# One line a target: its program, the program that writes its seeds, the
# largest single allocation it may make in MB (no input of at most
# FUZZ_MAX_LEN bytes may make it ask for more), the runs of its gate run,
# and the folder of the inputs that any run has failed on, replayed first.
# Images may decode to 16 MB of pixels (4 Mpixels), plus the decoder's own.
# The gate's runs take some 20 to 60 seconds each on a build machine.
FUZZ_TARGETS='
fuzz_verify     fuzz_seeds           64 1000000 packwright/tests/fuzz/regressions/fuzz_verify
fuzz_mrf        fuzz_seeds           64 2000000 packwright/tests/fuzz/regressions/fuzz_mrf
fuzz_images     fuzz_image_seeds    512   60000 packwright/tests/fuzz/regressions/fuzz_images
fuzz_image_rows fuzz_image_seeds    512  400000 packwright/tests/fuzz/regressions/fuzz_image_rows
fuzz_scenario   fuzz_scenario_seeds  64  200000 board/sim/fuzz/regressions/fuzz_scenario
'
FUZZ_MAX_LEN=65536
FUZZ_SEED=1  # the gate's runs

# fuzz_target NAME: sets fuzz_program, fuzz_seed_writer, fuzz_malloc_mb,
# fuzz_gate_runs and fuzz_regressions from NAME's line; false for no such target.
fuzz_target() {
  local line
  line=$(printf '%s\n' "$FUZZ_TARGETS" | awk -v t="$1" '$1 == t')
  [ -n "$line" ] || return 1
  read -r fuzz_program fuzz_seed_writer fuzz_malloc_mb fuzz_gate_runs fuzz_regressions \
    <<<"$line"
}

fuzz_target_names() {
  printf '%s\n' "$FUZZ_TARGETS" | awk 'NF { print $1 }'
}

# fuzz_options: the limits every run of the current target has.
fuzz_options() {
  printf '%s\n' -max_len="$FUZZ_MAX_LEN" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb="$fuzz_malloc_mb"
}

# fuzz_replay NAME LOG: runs NAME's target on each of its regression inputs,
# alone; false when one fails, with the end of its log and its name.
fuzz_replay() {
  fuzz_target "$1" || return 1
  local input
  [ -d "$fuzz_regressions" ] || return 0
  for input in "$fuzz_regressions"/*; do
    [ -f "$input" ] || continue
    if ! build/fuzz/testbin/"$fuzz_program" $(fuzz_options) "$input" >"$2" 2>&1; then
      tail -n 60 "$2"
      echo "$1 fails again on the regression input $input; log: $2" >&2
      return 1
    fi
  done
}

# fuzz_failures DIR: the inputs a run wrote into DIR as failing, one a line.
fuzz_failures() {
  find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'oom-*' -o -name 'timeout-*' \
    -o -name 'leak-*' \) 2>/dev/null | sort
}

# fuzz_gate NAME: NAME's run in the test command, in build/fuzz/gate-NAME:
# its regression inputs, then a fixed number of runs from a fixed seed on its
# writer's seeds and those inputs, so every run on a machine gives the same
# answer. Prints one line of result; on a failure, the end of the log and
# the input to keep.
fuzz_gate() {
  fuzz_target "$1" || { echo "no fuzz target $1" >&2; return 1; }
  local run=build/fuzz/gate-$1 log=build/fuzz/gate-$1.log
  rm -rf "$run"
  mkdir -p "$run/corpus"
  fuzz_replay "$1" "$log" || return 1
  local inputs=(seeds)
  # Named from the run's folder, as everything it is given, so that where the
  # checkout lies changes nothing.
  [ -d "$fuzz_regressions" ] && inputs+=("../../../$fuzz_regressions")
  # The same seed is not enough: the comparisons the fuzzer learns from and
  # the paths through the code see addresses, and it rereads its corpus on a
  # clock. So addresses are not randomised, the environment is always the
  # same one, and the corpus is not reread. Its temporary folder is its own
  # and empty: what others left in the system's is never looked through.
  mkdir -p "$run/tmp"
  local fixed=(env -i PATH=/usr/bin:/bin TMPDIR=tmp)
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed+=(setarch "$(uname -m)" -R)
  else
    echo "warning: setarch cannot turn off address randomisation here;" \
      "the run of $1 may differ from run to run" >&2
  fi
  if ! (build/fuzz/testbin/"$fuzz_seed_writer" "$run/seeds" &&
    cd "$run" && "${fixed[@]}" ../testbin/"$fuzz_program" -seed="$FUZZ_SEED" \
      -runs="$fuzz_gate_runs" -reload=0 $(fuzz_options) -artifact_prefix=./ \
      -print_final_stats=1 corpus "${inputs[@]}") >"$log" 2>&1; then
    tail -n 60 "$log"
    local input
    for input in $(fuzz_failures "$run"); do
      echo "$1 failed on $input: copy it into $fuzz_regressions/ to keep it" >&2
    done
    echo "fuzz run of $1 failed; log: $log" >&2
    return 1
  fi
  echo "fuzz run of $1: $fuzz_gate_runs runs from seed $FUZZ_SEED, no failure" \
    "($(grep -o 'DONE .*' "$log" | awk '{ print $2, $3, $4, $5 }'))"
}

# fuzz_each FUNCTION KIND NAME...: FUNCTION NAME for every NAME side by side,
# each in a process group of its own that goes with the script whatever ends
# it, its output in build/fuzz/KIND-NAME.out; then each one's output in turn.
# False when any of them failed.
fuzz_each() {
  local fn=$1 kind=$2 name run failed=0
  shift 2
  fuzz_running=()
  trap 'for run in "${fuzz_running[@]}"; do kill -- -"${run#*:}" 2>/dev/null || true; done' EXIT
  set -m
  for name in "$@"; do
    "$fn" "$name" >"build/fuzz/$kind-$name.out" 2>&1 &
    fuzz_running+=("$name:$!")
  done
  set +m
  for run in "${fuzz_running[@]}"; do
    wait "${run#*:}" || failed=1
    cat "build/fuzz/$kind-${run%%:*}.out"
  done
  fuzz_running=()
  return "$failed"
}
