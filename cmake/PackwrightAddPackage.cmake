# packwright_add_package(<target> SCRIPT <rc> OUTPUT <pkg> [WORKING_DIRECTORY <dir>])
# Builds the resource package <pkg> from the script <rc> as part of the build,
# with the target <target> standing for it. The builder runs in <dir> (by
# default the script's folder), the folder the script's file names are
# relative to. The package is built again when the script or any file it
# names changes: packinspect deps writes the list into a depfile. The builder
# writes beside the package, and the result replaces the package only when the
# builder succeeded, so a failed build leaves the package as it was. A
# relative SCRIPT or WORKING_DIRECTORY is taken from the current source
# folder, a relative OUTPUT from the current binary folder.
#
# Run with -P, this file is the step that builds one package, in the folder
# the script's names are relative to:
#   cmake -DBUILDER=... -DINSPECT=... -DSCRIPT=... -DOUTPUT=... -DDEPFILE=... -P PackwrightAddPackage.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(partial "${OUTPUT}.part")
  file(REMOVE "${partial}")
  # The report goes to the log only when the build fails; the builder's
  # diagnostics go to standard error as they come.
  execute_process(COMMAND "${BUILDER}" "${SCRIPT}" "${partial}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE report)
  if(NOT status STREQUAL "0")
    file(REMOVE "${partial}")
    message("${report}")
    message(FATAL_ERROR "Packwright failed (${status}) on ${SCRIPT}; ${OUTPUT} is left as it was")
  endif()
  execute_process(COMMAND "${INSPECT}" deps "${SCRIPT}" --depfile "${DEPFILE}" --target "${OUTPUT}"
                  RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    file(REMOVE "${partial}")
    message(FATAL_ERROR "packinspect deps failed (${status}) on ${SCRIPT}; ${OUTPUT} is left as it was")
  endif()
  file(RENAME "${partial}" "${OUTPUT}")
  return()
endif()

set(_packwright_add_package_file "${CMAKE_CURRENT_LIST_FILE}")

function(packwright_add_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SCRIPT;OUTPUT;WORKING_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SCRIPT OR NOT arg_OUTPUT)
    message(FATAL_ERROR
      "packwright_add_package(<target> SCRIPT <rc> OUTPUT <pkg> [WORKING_DIRECTORY <dir>])")
  endif()
  foreach(program Packwright packinspect)
    if(NOT TARGET Packwright::${program})
      message(FATAL_ERROR "packwright_add_package: no Packwright::${program} target "
                          "(find_package(Packwright) first)")
    endif()
  endforeach()
  get_filename_component(script "${arg_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_WORKING_DIRECTORY)
    get_filename_component(workdir "${arg_WORKING_DIRECTORY}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  else()
    get_filename_component(workdir "${script}" DIRECTORY)
  endif()
  get_filename_component(output_dir "${output}" DIRECTORY)
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.pkg.d")

  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND "${CMAKE_COMMAND}" "-DBUILDER=$<TARGET_FILE:Packwright::Packwright>"
            "-DINSPECT=$<TARGET_FILE:Packwright::packinspect>"
            "-DSCRIPT=${script}" "-DOUTPUT=${output}" "-DDEPFILE=${depfile}"
            -P "${_packwright_add_package_file}"
    WORKING_DIRECTORY "${workdir}"
    DEPFILE "${depfile}"
    DEPENDS "${script}" Packwright::Packwright Packwright::packinspect
            "$<TARGET_FILE:Packwright::Packwright>" "$<TARGET_FILE:Packwright::packinspect>"
            "${_packwright_add_package_file}"
    COMMENT "Packing ${arg_SCRIPT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
