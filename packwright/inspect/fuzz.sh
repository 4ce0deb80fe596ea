#!/usr/bin/env bash
# Builds the libFuzzer target of the package check with clang, in a folder of
# its own, and runs it for a bounded time on seeds made by fuzz_seeds.
# Usage: fuzz.sh [BUILD_DIR] [SECONDS]   (defaults: build/fuzz-packinspect, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../build/fuzz-packinspect}
seconds=${2:-60}
mkdir -p "$out/seeds" "$out/corpus"

common=(-std=c++20 -g -Wall -Wextra -Wpedantic -Werror -I"$here" -I"$here/../Src")
clang++-14 "${common[@]}" -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "$here/fuzz_verify.cpp" "$here/ByteSource.cpp" "$here/Font.cpp" "$here/PackageWalk.cpp" \
  "$here/Pixels.cpp" "$here/Png.cpp" "$here/Sheet.cpp" -o "$out/fuzz_verify"
clang++-14 "${common[@]}" "$here/fuzz_seeds.cpp" "$here/TestPackage.cpp" -o "$out/fuzz_seeds"
"$out/fuzz_seeds" "$out/seeds"

# A single allocation above the limit counts as a failure: no input of at most
# max_len bytes may make the check ask for that much.
cd "$out"
./fuzz_verify -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -malloc_limit_mb=64 -print_final_stats=1 corpus seeds
