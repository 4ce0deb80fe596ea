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
if(BOARD_SDK)
  set(CMAKE_SYSROOT ${BOARD_SDK})
  set(CMAKE_FIND_ROOT_PATH ${BOARD_SDK})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${BOARD_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
