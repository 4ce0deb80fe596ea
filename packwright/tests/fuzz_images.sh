#!/usr/bin/env bash
# Builds the image fuzz target with the fuzz preset, writes its seeds (PNG and
# BMP by fuzz_image_seeds, JPEG by fuzz_jpeg_seeds.py) and runs it for a
# bounded time. Usage: fuzz_images.sh [SECONDS]   (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_images fuzz_image_seeds
out=$root/build/fuzz/image-fuzz
mkdir -p "$out/seeds" "$out/corpus"
build/fuzz/bin/fuzz_image_seeds "$out/seeds"
/usr/bin/python3 "$here/fuzz_jpeg_seeds.py" "$out/seeds"

cd "$out"
"$root/build/fuzz/bin/fuzz_images" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 corpus seeds
