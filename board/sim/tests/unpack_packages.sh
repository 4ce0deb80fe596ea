# Sourced by the tests of devsim as the packages install it: makes the host
# package and the board's simulator package and unpacks both into one root.
# Needs `fail` and `work` (a folder of the test's own).
unpack_packages() {  # HOST_BUILD ARM_BUILD ROOT
  local build name debs
  for build in "$1" "$2"; do
    cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
      || { cat "$work/cpack.log"; fail "cpack of $build"; }
  done
  for name in packwright devsim-simulator; do
    debs=("$work"/out/"$name"_*.deb)
    [ -f "${debs[0]}" ] || fail "no $name package"
    dpkg-deb -x "${debs[0]}" "$3"
  done
}
