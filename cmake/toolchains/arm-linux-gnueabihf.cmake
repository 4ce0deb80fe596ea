# 32-bit ARM Linux board, built with Debian's cross compiler. A soft-float
# board builds the same way with -DBOARD_TRIPLET=arm-linux-gnueabi.
#
# A board team's SDK plugs in through BOARD_SDK: the folder of its sysroot
# (its own C library and whatever else the board image holds), compiled
# against with the cross compiler, or its own toolchain file, used instead of
# everything below.
set(BOARD_TRIPLET arm-linux-gnueabihf CACHE STRING "Target triplet of the board toolchain")
set(BOARD_SDK "" CACHE PATH "Board SDK: its sysroot folder, or its own toolchain file")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARD_TRIPLET BOARD_SDK)
if(BOARD_SDK AND NOT IS_DIRECTORY "${BOARD_SDK}")
  include("${BOARD_SDK}")
  return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER ${BOARD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BOARD_TRIPLET}-g++)

# Libraries, pkg-config files and CMake packages go to the multiarch folder,
# lib/<triplet>, where Debian's packages for the board's architecture keep them.
set(CMAKE_INSTALL_LIBDIR lib/${BOARD_TRIPLET} CACHE PATH "Object code libraries (lib/<triplet>)")

# Packages of the board's architecture installed beside the build machine's
# own through multiarch (dpkg --add-architecture armhf): under
# BOARD_MULTIARCH_ROOT (the machine's root by default), in usr/lib/<triplet>
# and usr/include.
set(BOARD_MULTIARCH_ROOT / CACHE PATH "Root of the multiarch install of the board's packages")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARD_MULTIARCH_ROOT)

if(BOARD_SDK)
  set(CMAKE_SYSROOT ${BOARD_SDK})
  set(CMAKE_FIND_ROOT_PATH ${BOARD_SDK})
  set(pkg_config_root ${BOARD_SDK})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${BOARD_TRIPLET} ${BOARD_MULTIARCH_ROOT})
  set(pkg_config_root ${BOARD_MULTIARCH_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the board's .pc files, not the build machine's, unless
# the environment says otherwise.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  string(REGEX REPLACE "/$" "" pkg_config_root "${pkg_config_root}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${pkg_config_root}/usr/lib/${BOARD_TRIPLET}/pkgconfig:${pkg_config_root}/usr/lib/pkgconfig:${pkg_config_root}/usr/share/pkgconfig")
  if(pkg_config_root AND NOT DEFINED ENV{PKG_CONFIG_SYSROOT_DIR})
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${pkg_config_root}")
  endif()
endif()
