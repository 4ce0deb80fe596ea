# The CMake packages that consumers find, and the packages CPack makes of a
# build: Debian packages of the host tools (native build) or of the board side
# (cross build), and a zip of the Windows build.

set(REARVIEW_MAINTAINER "Rear-view toolkit maintainers <rearview@example.com>"
    CACHE STRING "Maintainer named in the Debian packages")

include(CMakePackageConfigHelpers)

# rearview_install_cmake_package(<Name> EXPORT <set> NAMESPACE <ns> COMPONENT <c>
#                                [FILES <extra .cmake>...])
# Installs <Name>Config.cmake, its version file and the export set's targets
# into <libdir>/cmake/<Name>; the config file includes the extra files. The
# same package, naming the build's own files, is left in cmake-package/ of the
# build folder, for projects that use a build without installing it
# (-D<Name>_DIR=<build>/cmake-package).
function(rearview_install_cmake_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT;NAMESPACE;COMPONENT" "FILES")
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(config ${CMAKE_CURRENT_BINARY_DIR}/cmake-package/${name}Config.cmake)
  set(content "# ${name} ${PROJECT_VERSION}: imported targets ${arg_NAMESPACE}*.\n")
  string(APPEND content "include(\"\${CMAKE_CURRENT_LIST_DIR}/${arg_EXPORT}.cmake\")\n")
  foreach(file IN LISTS arg_FILES)
    get_filename_component(file_name ${file} NAME)
    string(APPEND content "include(\"\${CMAKE_CURRENT_LIST_DIR}/${file_name}\")\n")
  endforeach()
  file(WRITE ${config} "${content}")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/cmake-package/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(EXPORT ${arg_EXPORT} NAMESPACE ${arg_NAMESPACE} DESTINATION ${dir}
          COMPONENT ${arg_COMPONENT})
  export(EXPORT ${arg_EXPORT} NAMESPACE ${arg_NAMESPACE}
         FILE ${CMAKE_CURRENT_BINARY_DIR}/cmake-package/${arg_EXPORT}.cmake)
  foreach(file IN LISTS arg_FILES)
    configure_file(${file} ${CMAKE_CURRENT_BINARY_DIR}/cmake-package/ COPYONLY)
  endforeach()
  install(FILES ${config} ${CMAKE_CURRENT_BINARY_DIR}/cmake-package/${name}ConfigVersion.cmake
                ${arg_FILES}
          DESTINATION ${dir} COMPONENT ${arg_COMPONENT})
endfunction()

# The docs each package installs beside the README, side by side; the man
# pages name them by their installed paths.
set(rearview_host_docs builder packinspect board rearview devsim kernel-bed install testing package-format)
set(rearview_windows_docs builder packinspect install package-format)
set(rearview_board_docs board rearview install)
list(TRANSFORM rearview_host_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM rearview_host_docs APPEND .md)
list(TRANSFORM rearview_windows_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM rearview_windows_docs APPEND .md)
list(TRANSFORM rearview_board_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM rearview_board_docs APPEND .md)
# The installed README sits beside the docs, so its links lose their docs/.
file(READ ${PROJECT_SOURCE_DIR}/README.md rearview_readme)
string(REPLACE "](docs/" "](" rearview_readme "${rearview_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/installed-doc/README.md "${rearview_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
set(rearview_installed_readme ${CMAKE_BINARY_DIR}/installed-doc/README.md)

# rearview.md shows the bed's screen, which goes beside it.
list(APPEND rearview_host_docs ${PROJECT_SOURCE_DIR}/docs/rearview-bed.png)
list(APPEND rearview_board_docs ${PROJECT_SOURCE_DIR}/docs/rearview-bed.png)

if(TARGET Packwright)
  # The Windows zip has them at its top, beside the programs.
  if(WIN32)
    install(FILES ${rearview_windows_docs} DESTINATION . COMPONENT packwright)
  else()
    install(FILES ${rearview_installed_readme} ${rearview_host_docs}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/packwright COMPONENT packwright)
  endif()
  rearview_install_cmake_package(Packwright EXPORT PackwrightTargets NAMESPACE Packwright::
    COMPONENT packwright FILES ${PROJECT_SOURCE_DIR}/cmake/PackwrightAddPackage.cmake)
  if(NOT WIN32)
    # The same function as the installed package gives, for this tree.
    include(${PROJECT_SOURCE_DIR}/cmake/PackwrightAddPackage.cmake)
  endif()
endif()
if(TARGET mrf)
  block()
    set(CMAKE_INSTALL_LIBDIR ${MRF_LIBDIR})
    rearview_install_cmake_package(Mrf EXPORT MrfTargets NAMESPACE Mrf:: COMPONENT mrf-dev)
  endblock()
endif()
if(TARGET vellum)
  rearview_install_cmake_package(Vellum EXPORT VellumTargets NAMESPACE Vellum::
    COMPONENT board-dev)
endif()

# --- CPack ------------------------------------------------------------------

set(CPACK_PACKAGE_NAME rearview)
set(CPACK_PACKAGE_VENDOR "Rear-view toolkit")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${REARVIEW_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

if(WIN32)
  # One zip: both programs, the README, the format, the licence and the
  # CMake package (lib/cmake/Packwright).
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME packwright-${PROJECT_VERSION}-win64)
  set(CPACK_COMPONENTS_ALL packwright)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  install(FILES ${rearview_installed_readme} ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION . COMPONENT packwright)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Files every Debian package carries in /usr/share/doc/<package>/: the
# copyright file and the changelog, compressed without a name or time stamp.
find_program(REARVIEW_GZIP gzip REQUIRED)
set(ENV{SOURCE_DATE_EPOCH} ${REARVIEW_RELEASE_EPOCH})
string(TIMESTAMP rearview_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
# rearview_debian_package(<component> <package> SECTION <s> SUMMARY <line> DESCRIPTION <text>
#                         [DEPENDS <deps>] [MULTI_ARCH <same|foreign>] [CONTROL <files>...])
function(rearview_debian_package component package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SECTION;DEPENDS;SUMMARY;DESCRIPTION;MULTI_ARCH"
                        "CONTROL")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  if(arg_MULTI_ARCH)
    # CPack has no field of its own for Multi-Arch; it follows the section
    # as a line of its own.
    string(APPEND arg_SECTION "\nMulti-Arch: ${arg_MULTI_ARCH}")
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${arg_SECTION}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  if(arg_DEPENDS)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${arg_DEPENDS}" PARENT_SCOPE)
  else()
    set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  endif()
  if(arg_CONTROL)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${arg_CONTROL}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
  endif()

  set(doc ${CMAKE_BINARY_DIR}/packaging/${package})
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  set(MAINTAINER "${REARVIEW_MAINTAINER}")
  set(DATE "${rearview_release_date}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND ${REARVIEW_GZIP} -9 -n -f ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${doc}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

# libmrf1 and libmrf-dev, for the board's architecture and the host's: the
# library's control files name its soname and every symbol it exports; its
# files tell the loader cache to refresh.
set(mrf_exact "libmrf1 (= ${PROJECT_VERSION})")
set(mrf_control ${CMAKE_BINARY_DIR}/packaging/libmrf1-control)
file(WRITE ${mrf_control}/triggers "activate-noawait ldconfig\n")
file(WRITE ${mrf_control}/shlibs "libmrf 1 libmrf1 (>= ${PROJECT_VERSION})\n")
file(STRINGS ${PROJECT_SOURCE_DIR}/board/mrf/mrf.h mrf_exports REGEX "^MRF_API ")
set(mrf_symbols "libmrf.so.1 libmrf1 #MINVER#\n")
foreach(line IN LISTS mrf_exports)
  string(REGEX MATCH "Mrf_[A-Za-z]+" symbol "${line}")
  string(APPEND mrf_symbols " ${symbol}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${mrf_control}/symbols "${mrf_symbols}")
# Stated, not found by dpkg-shlibdeps, which would also add maintainer
# scripts that run ldconfig instead of the trigger: the highest GLIBC_ symbol
# version the library binds (the package tests compare).
set(MRF_LIBC_DEPENDS "libc6 (>= 2.33)" CACHE STRING
    "Debian dependency of libmrf on the C library")
rearview_debian_package(mrf libmrf1 SECTION libs MULTI_ARCH same DEPENDS "${MRF_LIBC_DEPENDS}"
  CONTROL ${mrf_control}/triggers ${mrf_control}/shlibs ${mrf_control}/symbols
  SUMMARY "resource package reader for the rear-view camera"
  DESCRIPTION [[libmrf opens a resource package made by Packwright, checks it whole
with the rules packinspect verify applies, and hands out its entries by
position or by identifier without copying them.]])
rearview_debian_package(mrf-dev libmrf-dev SECTION libdevel MULTI_ARCH same
  DEPENDS "${mrf_exact}"
  SUMMARY "files to build programs that read rear-view resource packages"
  DESCRIPTION [[The header mrf.h, the pkg-config file libmrf and the CMake package Mrf
(target Mrf::mrf) for building against libmrf.]])
set(mrfprobe_summary "resource package lister for the rear-view camera")
set(mrfprobe_description [[mrfprobe lists the entries of a resource package made by Packwright as
libmrf sees them, or prints the named ones, and says why libmrf refuses a
damaged package. It is built for the host and for the board under one
name: a machine has one of the two.]])

if(NOT CMAKE_CROSSCOMPILING)
  # The native build packs the host tools; its board programs are for tests.
  set(CPACK_COMPONENTS_ALL packwright mrfprobe mrf mrf-dev)
  rearview_debian_package(packwright packwright SECTION devel
    SUMMARY "resource package builder and inspector for the rear-view camera"
    DESCRIPTION [[Packwright turns a resource script (identifiers, type words and file
names) into one resource package: images decoded to RGB565 or ARGB8888
pixels, binary and sound files as they are. packinspect lists, verifies
and unpacks such packages and draws their images on a sheet. devsim runs
a board program, native or ARM under qemu, against simulated drivers and
plays a scenario to it. Also ships the CMake package Packwright, whose
packwright_add_package() builds a package as part of a build.]])
  # devsim --kernel boots the board's kernel through Python scripts of its own;
  # devsim runs every ARM program under qemu-user, or on the kernel under
  # qemu-system-arm.
  set(CPACK_DEBIAN_PACKWRIGHT_PACKAGE_DEPENDS "python3")
  set(CPACK_DEBIAN_PACKWRIGHT_PACKAGE_RECOMMENDS "qemu-user")
  set(CPACK_DEBIAN_PACKWRIGHT_PACKAGE_SUGGESTS "qemu-system-arm")
  # mrfprobe's library is found beside the package being made, in libmrf1's
  # staging folder.
  rearview_debian_package(mrfprobe mrfprobe SECTION utils
    SUMMARY "${mrfprobe_summary}" DESCRIPTION "${mrfprobe_description}")
  set(CPACK_DEBIAN_MRFPROBE_PACKAGE_DEPENDS "${mrf_exact}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../mrf/usr/${MRF_LIBDIR})
else()
  # The board side is cross-built, where the Debian tools cannot tell what the
  # binaries need: its C library is stated here, as the toolchain's sysroot
  # implies it (the highest GLIBC_ symbol version the binaries bind).
  set(BOARD_LIBC_DEPENDS "libc6 (>= 2.34)" CACHE STRING
      "Debian dependency of the board programs on the board's C library")
  set(BOARD_VELLUM_LIBC_DEPENDS "libc6 (>= 2.4)" CACHE STRING
      "Debian dependency of libvellum on the board's C library")
  if(BOARD_TRIPLET MATCHES "^arm.*-gnueabihf$")
    set(board_debian_arch armhf)
  elseif(BOARD_TRIPLET MATCHES "^arm.*-gnueabi$")
    set(board_debian_arch armel)
  else()
    set(board_debian_arch "")
  endif()
  set(BOARD_DEBIAN_ARCH "${board_debian_arch}" CACHE STRING
      "Debian architecture of the board packages")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BOARD_DEBIAN_ARCH})
  set(CPACK_COMPONENTS_ALL board mrfprobe vellum board-dev sim mrf mrf-dev)
  set(vellum_exact "libvellum (= ${PROJECT_VERSION})")

  # libvellum's files tell the loader cache to refresh.
  set(triggers ${CMAKE_BINARY_DIR}/packaging/libvellum-control/triggers)
  file(WRITE ${triggers} "activate-noawait ldconfig\n")

  rearview_debian_package(board rearview-board SECTION misc
    DEPENDS "${BOARD_LIBC_DEPENDS}, ${vellum_exact}, ${mrf_exact}"
    SUMMARY "rear-view camera board programs"
    DESCRIPTION [[The programs of the head unit's board: evtmon, lpwait and evtread
report power and reverse-gear transitions, vellumprobe checks the
parameter zone and uartlink sends a checked frame over the serial
port.]])
  rearview_debian_package(mrfprobe mrfprobe SECTION utils
    DEPENDS "${BOARD_LIBC_DEPENDS}, ${mrf_exact}"
    SUMMARY "${mrfprobe_summary}" DESCRIPTION "${mrfprobe_description}")
  # The board programs' man pages point at the docs installed beside them.
  install(FILES ${rearview_installed_readme} ${rearview_board_docs}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rearview-board COMPONENT board)
  # The one lintian warning the fixed soname brings, with the reason.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/libvellum.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libvellum
          COMPONENT vellum)
  rearview_debian_package(vellum libvellum SECTION libs MULTI_ARCH same
    DEPENDS "${BOARD_VELLUM_LIBC_DEPENDS}"
    CONTROL ${triggers}
    SUMMARY "parameter zone access library for the rear-view camera board"
    DESCRIPTION [[libvellum reads and writes the numbered 32-bit values, binary records
and reserved area of the board's persistent parameter zone.]])
  rearview_debian_package(board-dev rearview-board-dev SECTION libdevel MULTI_ARCH same
    DEPENDS "${vellum_exact}"
    SUMMARY "files to build rear-view camera board programs"
    DESCRIPTION [[Headers, pkg-config files (libvellum, crc16) and the CMake package
Vellum for building against libvellum, and the crc16.o object with
the CRC-16 routines of the board's serial frames.]])
  rearview_debian_package(sim devsim-simulator SECTION devel MULTI_ARCH same
    DEPENDS "${BOARD_LIBC_DEPENDS}"
    SUMMARY "driver simulator library for running board programs under devsim"
    DESCRIPTION [[The board's build of the driver simulator that devsim (package
packwright) preloads into a board program it runs under qemu, so that the
program meets simulated drivers instead of the board's.]])
endif()

include(CPack)

if(rearview_host_tests AND TARGET Packwright AND TARGET devsim_preload)
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/tests ${CMAKE_BINARY_DIR}/packaging/tests)
endif()
