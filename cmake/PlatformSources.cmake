# rearview_platform_sources(<target> <unit>...)
# Platform code sits in pairs of files, <unit>-posix.cpp and <unit>-win32.cpp,
# beside the list file that calls this; <target> gets the one of each pair
# that this build's host takes.
function(rearview_platform_sources target)
  if(WIN32)
    set(platform win32)
  else()
    set(platform posix)
  endif()
  foreach(unit IN LISTS ARGN)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${unit}-${platform}.cpp)
  endforeach()
endfunction()
