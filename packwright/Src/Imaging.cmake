# The image decoder and writers are the header-only units of Debian's libstb-dev,
# compiled into packwright_core. The Windows build takes the same two headers
# from the build machine, copied apart so its compiler never sees the rest of
# /usr/include.
foreach(header stb_image.h stb_image_write.h)
  find_file(packwright_stb_${header} stb/${header} PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  configure_file(${packwright_stb_${header}} ${CMAKE_CURRENT_BINARY_DIR}/stb-include/stb/${header}
                 COPYONLY)
endforeach()
target_include_directories(packwright_core SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/stb-include)
