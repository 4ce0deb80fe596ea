#!/usr/bin/env bash
# Builds a copy of the example consumer, which packs its resources through
# packwright_add_package, and checks what its build does: the first build
# makes each package as the builder makes it in the package's folder; a build
# with nothing changed does nothing; touching a file the script names, or the
# script, builds that package again; a file the script comes to name counts
# at once; a script the builder or its reader refuses fails the build, and
# again on the next build, leaving the package byte for byte as it was and no
# temporary; STRICT and VERBOSE; names a depfile cannot carry; wrong calls;
# two builds at once and a build stopped by a signal.
#
#   check_consumer.sh tree|install BUILD_DIR SOURCE_DIR GENERATOR PACKWRIGHT
#
# tree finds the build folder's own CMake package; install installs the
# packwright component to a temporary prefix and finds it there.
set -euo pipefail
mode=$1 build=$(realpath "$2") source=$(realpath "$3") generator=$4 packwright=$(realpath "$5")
# The space in every path checks how the depfile escapes it.
work=$(mktemp -d "${TMPDIR:-/tmp}/consumer dir.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($mode, $generator): $*" >&2; exit 1; }

case "$mode" in
  tree) find=(-DPackwright_DIR="$build/cmake-package") ;;
  install)
    cmake --install "$build" --prefix "$work/prefix" --component packwright >"$work/install.log" 2>&1 \
      || { cat "$work/install.log"; fail "install"; }
    find=(-DCMAKE_PREFIX_PATH="$work/prefix") ;;
  *) fail "mode $mode" ;;
esac

src=$work/src out=$work/build
cp -R "$source/examples/consumer" "$src"
cmake -S "$src" -B "$out" -G "$generator" "${find[@]}" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configure"; }
if [ "$mode" = install ]; then
  grep -qx "Packwright_DIR:PATH=$work/prefix/lib/cmake/Packwright" "$out/CMakeCache.txt" \
    || fail "the consumer did not find the installed package"
fi

build() { cmake --build "$out" >"$work/build.log" 2>&1; }
build_ok() { build || { cat "$work/build.log"; fail "$1: the build failed"; }; }
stamp() { stat -c %y "$out/ui/$1.pkg"; }
# Each package as the builder makes it, run by hand where the names start.
expect() {
  (cd "$src" && "$packwright" ui.rc "$work/ui.expected" >/dev/null) || fail "Packwright on ui.rc"
  (cd "$src" && "$packwright" scripts/alert.rc "$work/alert.expected" >/dev/null) \
    || fail "Packwright on alert.rc"
  cmp "$out/ui/ui.pkg" "$work/ui.expected" || fail "$1: ui.pkg is not the builder's"
  cmp "$out/ui/alert.pkg" "$work/alert.expected" || fail "$1: alert.pkg is not the builder's"
}
# Whether the last build packed the script named.
packed() { grep -q "Packing $1\$" "$work/build.log"; }
# Whether the last build said this; CMake wraps long messages.
said() { tr -s ' \n' ' ' <"$work/build.log" | grep -qF "$1"; }
# A file touched must be newer than the packages, whose times have a coarse tick.
touch_later() { sleep 1; touch "$src/$1"; }

build_ok "first build"
expect "first build"

ui=$(stamp ui) alert=$(stamp alert)
build_ok "unchanged"
! packed ui.rc && ! packed scripts/alert.rc || { cat "$work/build.log"; fail "an unchanged build packed"; }
[ "$(stamp ui)" = "$ui" ] && [ "$(stamp alert)" = "$alert" ] || fail "an unchanged build wrote"

# What each file is an input of: ui.rc names all three, alert.rc the badge.
for touched in images/banner.bmp strings.bin ui.rc images/badge.png; do
  ui=$(stamp ui) alert=$(stamp alert)
  touch_later "$touched"
  build_ok "touched $touched"
  packed ui.rc && [ "$(stamp ui)" != "$ui" ] || fail "touching $touched did not pack ui.rc"
  if [ "$touched" = images/badge.png ]; then
    packed scripts/alert.rc || fail "touching $touched did not pack alert.rc"
  else
    ! packed scripts/alert.rc && [ "$(stamp alert)" = "$alert" ] \
      || fail "touching $touched packed alert.rc"
  fi
done
expect "after the touches"

# A file the script comes to name, in a new folder, written as on Windows.
mkdir "$src/more"
cp "$src/images/badge.png" "$src/more/extra.png"
sleep 1
echo '4   PNG      more\extra.png      added later' >>"$src/ui.rc"
build_ok "a file added to the script"
packed ui.rc || fail "adding a file to the script did not pack ui.rc"
ui=$(stamp ui)
touch_later more/extra.png
build_ok "touched the added file"
packed ui.rc && [ "$(stamp ui)" != "$ui" ] || fail "touching the added file did not pack ui.rc"
expect "with the added file"

# Scripts that are refused, each with what the failed build says: an unknown
# type word, after which the builder has already written part of a package; a
# line without its file name; lines naming the package itself or a temporary
# of it, refused before anything is written (and, with Ninja, without a
# dependency cycle on later builds).
cp "$src/ui.rc" "$work/ui.rc.good"
cp "$out/ui/ui.pkg" "$work/ui.pkg.good"
leftovers() { find "$out/ui" -name '*.tmp*' | grep . && fail "$1: a temporary is left"; true; }
refused=(
  '9   BOGUS    strings.bin|unknown type word'
  '9   BIN|ui.rc:7: '
  '9   BIN      ../build/ui/ui.pkg|the package it builds or its temporary'
  '9   BIN      ../build/ui/./ui.pkg|the package it builds or its temporary'
  '9   BIN      ../build/ui/ui.pkg.x1.tmp|the package it builds or its temporary'
)
for row in "${refused[@]}"; do
  broken=${row%%|*} said=${row#*|}
  cp "$work/ui.rc.good" "$src/ui.rc"
  sleep 1
  echo "$broken" >>"$src/ui.rc"
  for attempt in first second; do
    if build; then cat "$work/build.log"; fail "'$broken': the $attempt build passed"; fi
    said "$said" || { cat "$work/build.log"; fail "'$broken': no '$said'"; }
    cmp "$out/ui/ui.pkg" "$work/ui.pkg.good" || fail "'$broken': the package changed"
    leftovers "'$broken'"
  done
done
cp "$work/ui.rc.good" "$src/ui.rc"
build_ok "the script mended"
packed ui.rc || fail "mending the script did not pack ui.rc"
expect "the script mended"
build_ok "unchanged after mending"
! packed ui.rc || fail "a build after mending packed again"

# STRICT fails on what the builder only reports (an entry left out, an image
# stored as 0 x 0) and on what verify --strict warns of (a ResourceId used
# twice), and leaves the package; without it those build.
#   line => what the failed build names
strict=(
  '9   BIN      missing.bin => missing.bin'
  '9   PNG      missing.png => missing.png'
  '1   BIN      strings.bin => verify --strict failed'
)
cmake "$out" -DCONSUMER_PACKAGE_OPTIONS=STRICT >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configure with STRICT"; }
build_ok "STRICT, clean script"
for row in "${strict[@]}"; do
  line=${row%% => *} named=${row#* => }
  cp "$work/ui.rc.good" "$src/ui.rc"
  sleep 1
  echo "$line" >>"$src/ui.rc"
  if build; then cat "$work/build.log"; fail "STRICT '$line': the build passed"; fi
  said "is left as it was" || { cat "$work/build.log"; fail "STRICT '$line': no reason"; }
  said "$named" || { cat "$work/build.log"; fail "STRICT '$line': no '$named'"; }
  cmp "$out/ui/ui.pkg" "$work/ui.pkg.good" || fail "STRICT '$line': the package changed"
  leftovers "STRICT '$line'"
done
cmake "$out" -DCONSUMER_PACKAGE_OPTIONS= >"$work/configure.log" 2>&1 || fail "configure without STRICT"
build_ok "a missing file without STRICT"
cp "$work/ui.rc.good" "$src/ui.rc"
sleep 1

# VERBOSE shows the builder's report of a build that succeeds; by default it
# is not shown.
build_ok "back to the good script"
! grep -q "Current File Offset" "$work/build.log" || fail "the report shown without VERBOSE"
cmake "$out" -DCONSUMER_PACKAGE_OPTIONS=VERBOSE >"$work/configure.log" 2>&1 || fail "configure VERBOSE"
touch_later ui.rc
build_ok "VERBOSE"
grep -q "Current File Offset\[36\]" "$work/build.log" || { cat "$work/build.log"; fail "VERBOSE: no report"; }
cmake "$out" -DCONSUMER_PACKAGE_OPTIONS= -DCMAKE_VERBOSE_MAKEFILE=ON >"$work/configure.log" 2>&1 \
  || fail "configure CMAKE_VERBOSE_MAKEFILE"
touch_later ui.rc
build_ok "CMAKE_VERBOSE_MAKEFILE"
grep -q "Current File Offset\[36\]" "$work/build.log" || fail "CMAKE_VERBOSE_MAKEFILE: no report"
cmake "$out" -DCMAKE_VERBOSE_MAKEFILE=OFF >"$work/configure.log" 2>&1 || fail "configure"
build_ok "without VERBOSE"

# Names a depfile of the generator cannot carry are refused with the name;
# the others are dependencies like any name.
#   name   Ninja carries it   Make carries it
awkward=(
  'dollar$sign.bin  no   yes'
  'hash#sign.bin    no   yes'
  'semi;colon.bin   no   no'
  'co:lon.bin       yes  no'
  "apo'strophe.bin  no   yes"
  'pipe|bar.bin     no   no'
  'per%cent.bin     yes  no'
  'equal=sign.bin   yes  no'
  'plain[1]{2}(3)@!~,+.bin  yes  yes'
)
for row in "${awkward[@]}"; do
  read -r name ninja make <<<"$row"
  [ "$generator" = Ninja ] && carried=$ninja || carried=$make
  cp "$src/strings.bin" "$src/$name"
  cp "$work/ui.rc.good" "$src/ui.rc"
  sleep 1
  echo "9   BIN      $name" >>"$src/ui.rc"
  cp "$out/ui/ui.pkg" "$work/ui.pkg.before"
  if [ "$carried" = yes ]; then
    build_ok "'$name'"
    build_ok "'$name' unchanged"
    ! packed ui.rc || { cat "$work/build.log"; fail "'$name': an unchanged build packed"; }
    touch_later "$name"
    build_ok "'$name' touched"
    packed ui.rc || fail "'$name': touching it did not pack ui.rc"
  else
    if build; then cat "$work/build.log"; fail "'$name': the build passed"; fi
    said "names $src/$name, which a depfile" \
      || { cat "$work/build.log"; fail "'$name': not refused by name"; }
    cmp "$out/ui/ui.pkg" "$work/ui.pkg.before" || fail "'$name': the package changed"
  fi
  leftovers "'$name'"
  rm "$src/$name"
done
cp "$work/ui.rc.good" "$src/ui.rc"
sleep 1
build_ok "the awkward names gone"
expect "the awkward names gone"

# Wrong calls, refused at configure time with the argument at fault.
#   call => what the error names
misuse_src=$work/misuse
mkdir "$misuse_src"
cp -R "$src/." "$misuse_src/"
cp "$source/packaging/tests/misuse/CMakeLists.txt" "$misuse_src/CMakeLists.txt"
misuse=(
  'packwright_add_package(p SCRIPT ui.rc OUTPUT p.pkg STRICTLY) => unknown argument "STRICTLY"'
  'packwright_add_package(p SCRIPT nothere.rc OUTPUT p.pkg) => SCRIPT '"$misuse_src"'/nothere.rc is not a file'
  'packwright_add_package(p SCRIPT images OUTPUT p.pkg) => SCRIPT '"$misuse_src"'/images is not a file'
  'packwright_add_package(p OUTPUT p.pkg) => no SCRIPT given'
  'packwright_add_package(p SCRIPT ui.rc OUTPUT) => OUTPUT needs a value'
  'packwright_add_package(p SCRIPT ui.rc OUTPUT p.pkg WORKING_DIRECTORY nowhere) => WORKING_DIRECTORY '"$misuse_src"'/nowhere is not a folder'
  'packwright_add_package(p SCRIPT ui.rc OUTPUT ${CMAKE_SOURCE_DIR}/ui.rc) => is the script'
  'packwright_add_package(p SCRIPT ui.rc OUTPUT a|b.pkg) => cannot stand in a depfile'
)
for row in "${misuse[@]}"; do
  call=${row%% => *} said=${row#* => }
  rm -rf "$work/misuse-build"
  if cmake -S "$misuse_src" -B "$work/misuse-build" -G "$generator" "${find[@]}" "-DCALL=$call" \
       >"$work/misuse.log" 2>&1; then
    fail "'$call' was accepted"
  fi
  # CMake wraps long messages; compare without the line breaks.
  tr -s ' \n' ' ' <"$work/misuse.log" | grep -qF "$said" \
    || { cat "$work/misuse.log"; fail "'$call': no '$said'"; }
done

# A package on another file system than the build folder (its depfile is
# renamed into the build folder, its temporary over the package).
if [ -w /dev/shm ] && [ "$(stat -f -c %i /dev/shm)" != "$(stat -f -c %i "$work")" ]; then
  elsewhere=$(mktemp -d /dev/shm/packwright-consumer.XXXXXX)
  rm -rf "$work/misuse-build"
  cmake -S "$misuse_src" -B "$work/misuse-build" -G "$generator" "${find[@]}" \
    "-DCALL=packwright_add_package(p SCRIPT ui.rc OUTPUT $elsewhere/p.pkg)" >"$work/misuse.log" 2>&1 \
    || { cat "$work/misuse.log"; rm -rf "$elsewhere"; fail "configure a package on another file system"; }
  if ! cmake --build "$work/misuse-build" >"$work/misuse.log" 2>&1; then
    cat "$work/misuse.log"; rm -rf "$elsewhere"; fail "a package on another file system does not build"
  fi
  cmp "$elsewhere/p.pkg" "$work/ui.expected" || { rm -rf "$elsewhere"; fail "the package on another file system"; }
  rm -rf "$elsewhere"
fi

# Through a builder that waits after writing its temporary: two builds of one
# package at once both end with the whole package; a build stopped with
# SIGINT (Ctrl-C) or SIGTERM mid-step leaves the old package whole or none,
# and no temporary.
slow=$work/slow-packwright
printf '#!/bin/sh\n"%s" "$@" || exit $?\n: >"%s/slow.$$"\nsleep "${SLOW_SECONDS:-1}"\n' \
  "$packwright" "$work" >"$slow"
chmod +x "$slow"
slow_out=$work/slow-build
cmake -S "$source/packaging/tests/slow-builder" -B "$slow_out" -G "$generator" "${find[@]}" \
  -DSLOW_BUILDER="$slow" -DCONSUMER_SOURCE="$src" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configure the slow builder"; }
cmake --build "$slow_out" >"$work/slow.log" 2>&1 || { cat "$work/slow.log"; fail "slow build"; }
cmp "$slow_out/ui/ui.pkg" "$work/ui.expected" || fail "the slow build's package"
slow_leftovers() { find "$slow_out/ui" -name '*.tmp*' | grep . && fail "$1: a temporary is left"; true; }
for round in 1 2; do
  touch_later ui.rc
  cmake --build "$slow_out" >"$work/slow1.log" 2>&1 & first=$!
  cmake --build "$slow_out" >"$work/slow2.log" 2>&1 & second=$!
  wait $first || { cat "$work/slow1.log"; fail "parallel build $round: the first failed"; }
  wait $second || { cat "$work/slow2.log"; fail "parallel build $round: the second failed"; }
  cmp "$slow_out/ui/ui.pkg" "$work/ui.expected" || fail "parallel build $round: the package"
  slow_leftovers "parallel build $round"
done
# SIGKILL cannot be cleaned up after: its temporary is left, and the next
# build removes it.
for signal in INT TERM KILL; do
  cp "$slow_out/ui/ui.pkg" "$work/slow.before"
  rm -f "$work"/slow.[0-9]*
  touch_later ui.rc
  SLOW_SECONDS=60 setsid cmake --build "$slow_out" >"$work/slow.log" 2>&1 & builder=$!
  for _ in $(seq 300); do compgen -G "$work/slow.[0-9]*" >/dev/null && break; sleep 0.1; done
  marker=$(compgen -G "$work/slow.[0-9]*") || { cat "$work/slow.log"; fail "SIG$signal: the step never ran"; }
  # The build tool runs the step in a process group of its own.
  step_group=$(ps -o pgid= -p "${marker##*.}" | tr -d ' ')
  if [ "$signal" = KILL ]; then
    kill -s KILL -- "-$builder" "-$step_group"
  else
    kill -s "$signal" -- "-$builder"
  fi
  if { wait $builder; } 2>/dev/null; then fail "SIG$signal: the build passed"; fi
  # cmake --build may end before the build tool and its step have cleaned up.
  for _ in $(seq 300); do
    kill -0 -- "-$builder" 2>/dev/null || kill -0 -- "-$step_group" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "$slow_out/ui/ui.pkg" ]; then
    cmp "$slow_out/ui/ui.pkg" "$work/slow.before" || fail "SIG$signal: a broken package is left"
  fi
  if [ "$signal" = KILL ]; then
    compgen -G "$slow_out/ui/ui.pkg.*.tmp" >/dev/null || fail "SIGKILL left no temporary to clean up"
  else
    slow_leftovers "SIG$signal"
  fi
  cmake --build "$slow_out" >"$work/slow.log" 2>&1 || { cat "$work/slow.log"; fail "SIG$signal: the next build"; }
  cmp "$slow_out/ui/ui.pkg" "$work/ui.expected" || fail "SIG$signal: the next build's package"
  slow_leftovers "the build after SIG$signal"
done

echo "consumer ($mode, $generator): all checks passed"
