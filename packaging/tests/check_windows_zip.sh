#!/usr/bin/env bash
# Packs the Windows build and checks the zip: both programs, as 64-bit
# Windows console programs, the README (the commands), the builder's,
# packinspect's and the install's documents, the package format,
# the licence, and the CMake package, which a project finds and whose targets
# name the programs of the zip, in one folder.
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
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort | xargs)
cmake_dir=$folder/lib/cmake/Packwright
wanted="$folder/LICENSE $folder/Packwright.exe $folder/README.md $folder/builder.md
  $folder/install.md $cmake_dir/PackwrightAddPackage.cmake
  $cmake_dir/PackwrightConfig.cmake $cmake_dir/PackwrightConfigVersion.cmake
  $cmake_dir/PackwrightTargets-relwithdebinfo.cmake $cmake_dir/PackwrightTargets.cmake
  $folder/package-format.md $folder/packinspect.exe $folder/packinspect.md"
wanted=$(xargs <<<"$wanted")
[ "$listed" = "$wanted" ] || fail "the zip holds: $listed"

unzip -q "$zip" -d "$work/unpacked"
for exe in Packwright packinspect; do
  kind=$(file -b "$work/unpacked/$folder/$exe.exe")
  [[ $kind == "PE32+ executable (console) x86-64"* ]] || fail "$exe.exe is: $kind"
done
sed 's|](docs/|](|g' "$source/README.md" | cmp - "$work/unpacked/$folder/README.md" || fail "README differs"
cmp "$work/unpacked/$folder/LICENSE" "$source/LICENSE" || fail "LICENSE differs"
for doc in builder.md packinspect.md install.md package-format.md; do
  cmp "$work/unpacked/$folder/$doc" "$source/docs/$doc" || fail "$doc differs"
done

# A project finds the unpacked CMake package; its targets are the zip's programs.
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(finds_packwright LANGUAGES NONE)
find_package(Packwright 1.0 REQUIRED)
foreach(tool Packwright packinspect)
  get_target_property(location Packwright::${tool} LOCATION)
  message(STATUS "${tool}: ${location}")
endforeach()
if(NOT COMMAND packwright_add_package)
  message(FATAL_ERROR "no packwright_add_package")
endif()
EOF
cmake -S "$work/project" -B "$work/project-build" -DCMAKE_PREFIX_PATH="$work/unpacked/$folder" \
  >"$work/project.log" 2>&1 || { cat "$work/project.log"; fail "find_package(Packwright) in the zip"; }
for tool in Packwright packinspect; do
  grep -qF -- "-- $tool: $work/unpacked/$folder/./$tool.exe" "$work/project.log" \
    || { cat "$work/project.log"; fail "Packwright::$tool is not the zip's $tool.exe"; }
done
echo "zip $folder.zip checked"
