#!/usr/bin/env bash
# Packs the Windows build and checks the zip: both programs, as 64-bit
# Windows console programs, the README and the licence, in one folder.
#
#   check_windows_zip.sh WINDOWS_BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/windows-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$build/CPackConfig.cmake" ] || fail "no $build/CPackConfig.cmake (build the windows preset)"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
folder=packwright-$version-win64
zip=$work/out/$folder.zip
[ -f "$zip" ] || fail "no $folder.zip: $(ls "$work/out")"
listed=$(unzip -Z1 "$zip" | sort | xargs)
wanted="$folder/LICENSE $folder/Packwright.exe $folder/README.md $folder/packinspect.exe"
[ "$listed" = "$wanted" ] || fail "the zip holds: $listed"

unzip -q "$zip" -d "$work/unpacked"
for exe in Packwright packinspect; do
  kind=$(file -b "$work/unpacked/$folder/$exe.exe")
  [[ $kind == "PE32+ executable (console) x86-64"* ]] || fail "$exe.exe is: $kind"
done
cmp "$work/unpacked/$folder/README.md" "$source/README.md" || fail "README differs"
cmp "$work/unpacked/$folder/LICENSE" "$source/LICENSE" || fail "LICENSE differs"
echo "zip $folder.zip checked"
