#!/usr/bin/env bash
# Builds a copy of the example consumer, which packs its resources through
# packwright_add_package, and checks what its build does: the first build
# makes each package as the builder makes it in the package's folder; a build
# with nothing changed does nothing; touching a file the script names, or the
# script, builds that package again; a file the script comes to name counts
# at once; a script the builder or its reader refuses fails the build, and
# again on the next build, leaving the package byte for byte as it was.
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

# Scripts that are refused: an unknown type word, after which the builder has
# already written part of a package; a line without its file name.
cp "$src/ui.rc" "$work/ui.rc.good"
cp "$out/ui/ui.pkg" "$work/ui.pkg.good"
for broken in '9   BOGUS    strings.bin' '9   BIN'; do
  cp "$work/ui.rc.good" "$src/ui.rc"
  sleep 1
  echo "$broken" >>"$src/ui.rc"
  for attempt in first second; do
    if build; then cat "$work/build.log"; fail "'$broken': the $attempt build passed"; fi
    cmp "$out/ui/ui.pkg" "$work/ui.pkg.good" || fail "'$broken': the package changed"
    [ ! -e "$out/ui/ui.pkg.part" ] || fail "'$broken': the partial package is left"
  done
done
cp "$work/ui.rc.good" "$src/ui.rc"
build_ok "the script mended"
packed ui.rc || fail "mending the script did not pack ui.rc"
expect "the script mended"

echo "consumer ($mode, $generator): all checks passed"
