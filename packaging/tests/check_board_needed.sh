#!/usr/bin/env bash
# Every board program, libvellum.so and libmrf.so.1 of the arm build needs the
# C library and nothing else (vellumprobe also libvellum.so and mrfprobe
# libmrf.so.1, which they are built on).
#
#   check_board_needed.sh READELF ARM_BUILD_DIR
set -euo pipefail
readelf=$1 build=$2
failed=0
# file: the libraries it needs, sorted
declare -A expected=(
  [bin/evtmon]="libc.so.6"
  [bin/lpwait]="libc.so.6"
  [bin/evtread]="libc.so.6"
  [bin/uartlink]="libc.so.6"
  [bin/vellumprobe]="libc.so.6 libvellum.so"
  [lib/libvellum.so]="libc.so.6"
  [bin/mrfprobe]="libc.so.6 libmrf.so.1"
  [lib/libmrf.so.1]="libc.so.6"
)
for file in "${!expected[@]}"; do
  if [ ! -f "$build/$file" ]; then
    echo "FAIL: $build/$file is missing (build the arm preset)" >&2; failed=1; continue
  fi
  got=$("$readelf" --dynamic --wide "$build/$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
  if [ "$got" != "${expected[$file]}" ]; then
    echo "FAIL: $file needs '$got', expected '${expected[$file]}'" >&2; failed=1
  fi
done
[ $failed -eq 0 ] && echo "board files need only: libc.so.6 (and libvellum.so, libmrf.so.1)"
exit $failed
