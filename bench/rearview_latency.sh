#!/bin/sh
# The latency of rearview from the reverse-gear word to the first picture with
# the overlay on the display, over twenty gear cycles: on the simulator (the
# host build natively and the arm build under qemu-user) and, with --kernel,
# on the kernel bed (devsim --kernel). Each cycle's pictures are checked pixel
# for pixel; devsim tells each latency (docs/devsim.md).
#
# usage: bench/rearview_latency.sh [--kernel] [HOST-BUILD [ARM-BUILD]]
#   (default build/host and build/arm; both built, the host one with its
#   tests, which make bin/devsim, testbin/rearview_picture and the example
#   package)
#
# Simulator: an 800 x 480 XRGB8888 screen, a YUYV camera (what most cameras
# give) of the screen's size at 30 frames a second showing the test card, the
# example package's guide lines (entry 30) drawn at the bottom. Kernel bed:
# the same on a 640 x 480 virtio-gpu screen, vivid's solid green as YUYV
# (vivid draws no picture of one's choice); also the time from the kernel's
# start to the first gear word, sent as soon as "rearview ready" was seen.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
kernel=false
if [ "${1:-}" = --kernel ]; then
  kernel=true
  shift
fi
host=${1:-$here/build/host}
arm=${2:-$here/build/arm}
for f in "$host/bin/devsim" "$host/testbin/rearview_picture" "$host/examples/example.pkg" \
         "$host/bin/rearview"; do
  [ -e "$f" ] || { echo "rearview_latency: $f is missing: build the host preset" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rearview-latency.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP
picture="$host/testbin/rearview_picture"
cp "$host/examples/example.pkg" "$work/example.pkg"
(
  cd "$work"
  "$picture" card card.png 800 480
  # cycles NAME W H CAMERA OVERLAY: NAME.scn, twenty cycles on a W x H screen
  # with that camera line, and the pictures it expects as rearview_picture
  # makes them (CAMERA split into its words).
  cycles() {
    "$picture" picture "$1-reverse.png" $2 $3 xrgb8888 --camera $4 --package example.pkg $5
    "$picture" picture "$1-black.png" $2 $3 xrgb8888
    {
      printf '%s\n' 'carry example.pkg' 'driver backcardrv' "display $2 $3 xrgb8888" \
        "camera $4" "start example.pkg $5" 'wait line "rearview ready"'
      i=0
      while [ $i -lt 20 ]; do
        printf '%s\n' 'send backcardrv 1' 'wait line "camera shown"' "screen expect $1-reverse.png" \
          'send backcardrv 0' 'wait line "screen cleared"' "screen expect $1-black.png"
        i=$((i + 1))
      done
      echo stop
    } > "$1.scn"
  }
  cycles sim 800 480 "image card.png yuyv" 30@300,360
  cycles bed 640 480 "solid 0 255 0 yuyv" 30@220,360
)

# Median and worst of the figures on standard input, in milliseconds.
summary() {
  sort -n | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "no figures"; exit 1 }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "median %.1f ms, worst %.1f ms (%d cycles)\n", m, v[NR], NR }'
}

run() {
  name=$1 program=$2 scenario=$3
  shift 3
  if [ ! -x "$program" ]; then
    echo "$name: $program is missing, skipped"
    return
  fi
  (cd "$work" && "$host/bin/devsim" "$@" "$program" "$scenario.scn" > "$work/$name.log" 2>&1) || {
    echo "rearview_latency: $name: devsim failed:" >&2
    tail -5 "$work/$name.log" >&2
    exit 1
  }
  printf '%-28s reverse in: ' "$name"
  sed -n "s/.*latency: backcardrv word 1 at [0-9.]* s to the picture as $scenario-reverse.png: \\([0-9.]*\\) ms$/\\1/p" \
    "$work/$name.log" | summary
  printf '%-28s reverse out: ' ""
  sed -n "s/.*latency: backcardrv word 0 at [0-9.]* s to the picture as $scenario-black.png: \\([0-9.]*\\) ms$/\\1/p" \
    "$work/$name.log" | summary
}

run "simulator, native" "$host/bin/rearview" sim
run "simulator, ARM under qemu" "$arm/bin/rearview" sim
if $kernel; then
  run "kernel bed (virtio-gpu)" "$arm/bin/rearview" bed --kernel
  printf '%-28s kernel start to the first gear word after "rearview ready": %s s\n' "" \
    "$(sed -n 's/.*latency: backcardrv word 1 at \([0-9.]*\) s .*/\1/p' "$work/kernel bed (virtio-gpu).log" | head -1)"
fi
