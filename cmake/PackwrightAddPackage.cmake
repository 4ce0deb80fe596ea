# packwright_add_package(<target> SCRIPT <rc> OUTPUT <pkg> [WORKING_DIRECTORY <dir>]
#                        [STRICT] [VERBOSE])
# Builds the resource package <pkg> from the script <rc> as part of the build,
# with the target <target> standing for it. The builder runs in <dir> (by
# default the script's folder), the folder the script's file names are
# relative to. The package is built again when the script or any file it
# names changes: the step lists them in a depfile. A relative SCRIPT or
# WORKING_DIRECTORY is taken from the current source folder, a relative OUTPUT
# from the current binary folder.
#
# The builder writes a temporary of its own beside the package (<pkg>.<tag>.tmp),
# which replaces the package only when the builder succeeded and
# packinspect verify passes on it: a failed build leaves the package as it
# was, builds of one package at once each finish with a whole package, and an
# interrupted step removes its temporary (on POSIX hosts; the next step
# removes one a step killed outright left). A script that names the package or
# such a temporary is refused before anything is written.
#
# STRICT fails the step on any diagnostic of the builder (an entry left out,
# an image stored as 0 x 0, ...) and verifies with --strict. VERBOSE, or
# CMAKE_VERBOSE_MAKEFILE, shows the builder's report of every build.
#
# Run with -P, this file is the step that builds one package, in the folder
# the script's names are relative to:
#   cmake -DBUILDER=... -DINSPECT=... -DSCRIPT=... -DOUTPUT=... -DDEPFILE=...
#         -DGENERATOR=... [-DPARTIAL=<temporary>] [-DSTRICT=ON] [-DVERBOSE=ON]
#         [-DMAKE_DEPENDS=<the target's compiler_depend.internal>]
#         -P PackwrightAddPackage.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

# _packwright_depfile_flaw(<name> <generator> <out-var>)
# Sets <out-var> to what keeps <name> out of a depfile the generator reads
# back (empty when nothing does). CMake reads the depfile and writes it again
# for the build tool: Ninja then takes only its plain characters, a space,
# and ':' not ending the name; Make no ':', ';', '|', and no '%' or '=',
# which make a rule of a file that is gone a pattern or an assignment.
function(_packwright_depfile_flaw name generator out)
  set(flaw "")
  set(path "${name}")
  if(CMAKE_HOST_WIN32 AND path MATCHES "^[A-Za-z]:[/\\]")
    string(SUBSTRING "${path}" 2 -1 path)
  endif()
  if(path MATCHES "[\n\r\t]")
    set(flaw "a line break or tab")
  elseif(generator MATCHES "Ninja")
    # What is left of the name's ASCII once the plain characters go; the
    # bytes of UTF-8 sequences are plain to Ninja too.
    string(REGEX REPLACE "[]A-Za-z0-9+,/_:.~(){}%=@![ \\-]" "" rest "${path}")
    string(REGEX REPLACE "[^ -~]" "" rest "${rest}")
    if(NOT rest STREQUAL "")
      set(flaw "'${rest}'")
    elseif(path MATCHES ":$")
      set(flaw "':' at its end")
    endif()
  elseif(path MATCHES "[:;|%=]")
    string(REGEX REPLACE "[^:;|%=]" "" found "${path}")
    set(flaw "'${found}'")
  endif()
  set(${out} "${flaw}" PARENT_SCOPE)
endfunction()

# _packwright_depfile_name(<name> <out-var>): <name> escaped for the depfile.
function(_packwright_depfile_name name out)
  string(REPLACE "\\" "/" name "${name}")
  string(REPLACE " " "\\ " name "${name}")
  string(REPLACE "#" "\\#" name "${name}")
  string(REPLACE "$" "$$" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# _packwright_same_file(<a> <b> <out-var>): whether two paths name one file,
# following symbolic links (also of files that do not exist yet).
function(_packwright_same_file a b out)
  set(result OFF)
  foreach(path a b)
    cmake_path(NORMAL_PATH ${path})
    cmake_path(GET ${path} PARENT_PATH dir)
    cmake_path(GET ${path} FILENAME leaf)
    if(IS_DIRECTORY "${dir}")
      file(REAL_PATH "${dir}" dir)
    endif()
    set(${path}_forms "${dir}/${leaf}")
    if(EXISTS "${${path}}")
      file(REAL_PATH "${${path}}" real)
      list(APPEND ${path}_forms "${real}")
    endif()
    if(CMAKE_HOST_WIN32)
      string(TOLOWER "${${path}_forms}" ${path}_forms)
    endif()
  endforeach()
  foreach(form IN LISTS a_forms)
    if(form IN_LIST b_forms)
      set(result ON)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
  get_filename_component(output_name "${OUTPUT}" NAME)
  if(NOT PARTIAL)
    string(RANDOM LENGTH 12 ALPHABET 0123456789abcdefghijklmnopqrstuvwxyz tag)
    set(PARTIAL "${OUTPUT}.${tag}.tmp")
  endif()
  file(MAKE_DIRECTORY "${output_dir}")

  # Ends the step with the message in the variable why.
  function(fail)
    file(REMOVE "${PARTIAL}")
    message(FATAL_ERROR "${why}")
  endfunction()

  # The files the script names, before anything is written.
  execute_process(COMMAND "${INSPECT}" deps "${SCRIPT}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0")
    message("${errors}")
    string(CONCAT why "packinspect deps failed (${status}) on ${SCRIPT}: "
                      "${OUTPUT} is left as it was")
    fail()
  endif()
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REGEX REPLACE "\r?\n$" "" listed "${listed}")
  string(REGEX REPLACE "\r?\n" ";" names "${listed}")
  set(inputs "${SCRIPT}")
  foreach(name IN LISTS names)
    if(CMAKE_HOST_WIN32)
      string(REPLACE "\\" "/" name "${name}")
    endif()
    get_filename_component(name_dir "${name}" DIRECTORY)
    get_filename_component(name_leaf "${name}" NAME)
    _packwright_same_file("${name}" "${OUTPUT}" same)
    _packwright_same_file("${name_dir}/x" "${output_dir}/x" same_dir)
    string(FIND "${name_leaf}" "${output_name}." at)
    if(same OR (same_dir AND at EQUAL 0 AND name_leaf MATCHES "\\.tmp$"))
      string(CONCAT why "${SCRIPT} names ${name}, the package it builds or its temporary: "
                        "nothing was written")
      fail()
    endif()
    _packwright_depfile_flaw("${name}" "${GENERATOR}" flaw)
    if(flaw)
      string(CONCAT why "${SCRIPT} names ${name}, which a depfile of the ${GENERATOR} "
                        "generator cannot carry (${flaw}). Rename it: ${OUTPUT} is left as it was")
      fail()
    endif()
    list(APPEND inputs "${name}")
  endforeach()

  # The builder's report goes to the log when the build fails, or always
  # with VERBOSE; its diagnostics to standard error.
  execute_process(COMMAND "${BUILDER}" "${SCRIPT}" "${PARTIAL}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE diagnostics)
  if(NOT status STREQUAL "0")
    message("${report}${diagnostics}")
    string(CONCAT why "Packwright failed (${status}) on ${SCRIPT}: ${OUTPUT} is left as it was")
    fail()
  endif()
  if(VERBOSE)
    message("${report}")
  endif()
  if(NOT diagnostics STREQUAL "")
    message("${diagnostics}")
    if(STRICT)
      string(CONCAT why "Packwright reported problems in ${SCRIPT} (STRICT): "
                        "${OUTPUT} is left as it was")
      fail()
    endif()
  endif()

  set(verify verify)
  if(STRICT)
    set(verify "verify --strict")
  endif()
  separate_arguments(verify_args UNIX_COMMAND "${verify}")
  execute_process(COMMAND "${INSPECT}" ${verify_args} "${PARTIAL}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE problems ERROR_VARIABLE problems)
  if(NOT status STREQUAL "0")
    message("${problems}")
    string(CONCAT why "packinspect ${verify} failed (${status}) on the package of ${SCRIPT}: "
                      "${OUTPUT} is left as it was")
    fail()
  endif()

  # The depfile, in the form CMake reads back for the generator.
  _packwright_depfile_name("${OUTPUT}" target)
  set(content "${target}:")
  foreach(input IN LISTS inputs)
    _packwright_depfile_name("${input}" input)
    string(APPEND content " \\\n  ${input}")
  endforeach()
  # Written beside the depfile, so the rename never crosses file systems.
  get_filename_component(partial_name "${PARTIAL}" NAME)
  file(WRITE "${DEPFILE}.${partial_name}" "${content}\n")
  file(RENAME "${DEPFILE}.${partial_name}" "${DEPFILE}")
  if(MAKE_DEPENDS)
    # Make's build folder adds each depfile to the dependencies it gathered
    # before; without them it reads the depfile alone, so a name the script
    # no longer holds stops counting.
    file(REMOVE "${MAKE_DEPENDS}")
  endif()
  file(RENAME "${PARTIAL}" "${OUTPUT}")
  return()
endif()

# Global, for calls from folders that do not see the caller's variables.
set_property(GLOBAL PROPERTY _packwright_add_package_file "${CMAKE_CURRENT_LIST_FILE}")

# On POSIX hosts the step runs under this shell script, written into the
# build folder: it names the temporary after its own process, removes the
# temporaries of steps whose process is gone (a step killed outright), and
# removes its own when the build tool stops the step with a signal. Its own
# messages go nowhere (the step's go to standard error): a "Terminated"
# written to a build tool that is gone would end it before it cleans up.
set_property(GLOBAL PROPERTY _packwright_shell_step [=[#!/bin/sh
# One package's build step of packwright_add_package:
#   packwright-step.sh STEP_FILE PACKAGE CMAKE -D...
step=$1 package=$2
shift 2
for old in "$package".*.tmp "$package".*.tmp.d; do
  pid=${old#"$package".}
  pid=${pid%%.*}
  case $pid in ''|*[!0-9]*) continue ;; esac
  [ -e "$old" ] || continue
  kill -0 "$pid" 2>/dev/null || [ -d "/proc/$pid" ] || rm -f "$old"
done
temp=$package.$$.tmp
exec 3>&2 2>/dev/null
trap 'rm -f "$temp" "$temp.d"' HUP INT TERM
(exec "$@" "-DPARTIAL=$temp" -P "$step" 2>&3 3>&-)
]=])

function(packwright_add_package target)
  set(usage "packwright_add_package(<target> SCRIPT <rc> OUTPUT <pkg> "
            "[WORKING_DIRECTORY <dir>] [STRICT] [VERBOSE])")
  string(JOIN "" usage ${usage})
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT;VERBOSE" "SCRIPT;OUTPUT;WORKING_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS)
    list(GET arg_UNPARSED_ARGUMENTS 0 wrong)
    message(FATAL_ERROR "packwright_add_package(${target}): unknown argument \"${wrong}\"\n${usage}")
  endif()
  foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "packwright_add_package(${target}): ${keyword} needs a value\n${usage}")
  endforeach()
  foreach(keyword SCRIPT OUTPUT)
    if(NOT DEFINED arg_${keyword})
      message(FATAL_ERROR "packwright_add_package(${target}): no ${keyword} given\n${usage}")
    endif()
  endforeach()
  foreach(program Packwright packinspect)
    if(NOT TARGET Packwright::${program})
      message(FATAL_ERROR "packwright_add_package(${target}): no Packwright::${program} target "
                          "(find_package(Packwright) first)")
    endif()
  endforeach()
  get_filename_component(script "${arg_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT EXISTS "${script}" OR IS_DIRECTORY "${script}")
    message(FATAL_ERROR "packwright_add_package(${target}): SCRIPT ${script} is not a file")
  endif()
  if(DEFINED arg_WORKING_DIRECTORY)
    get_filename_component(workdir "${arg_WORKING_DIRECTORY}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${workdir}")
      message(FATAL_ERROR "packwright_add_package(${target}): WORKING_DIRECTORY ${workdir} "
                          "is not a folder")
    endif()
  else()
    get_filename_component(workdir "${script}" DIRECTORY)
  endif()
  _packwright_same_file("${script}" "${output}" same)
  if(same)
    message(FATAL_ERROR "packwright_add_package(${target}): OUTPUT ${output} is the script")
  endif()
  # Every name the depfile holds starts with one of these.
  foreach(name "${script}" "${output}" "${workdir}/")
    _packwright_depfile_flaw("${name}" "${CMAKE_GENERATOR}" flaw)
    if(flaw)
      message(FATAL_ERROR "packwright_add_package(${target}): ${name} cannot stand in a depfile "
                          "of the ${CMAKE_GENERATOR} generator (${flaw}): rename it")
    endif()
  endforeach()
  set(options "")
  if(arg_STRICT)
    list(APPEND options -DSTRICT=ON)
  endif()
  if(arg_VERBOSE OR CMAKE_VERBOSE_MAKEFILE)
    list(APPEND options -DVERBOSE=ON)
  endif()
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.pkg.d")
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    list(APPEND options
         "-DMAKE_DEPENDS=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/compiler_depend.internal")
  endif()

  set(step "${CMAKE_COMMAND}" "-DBUILDER=$<TARGET_FILE:Packwright::Packwright>"
           "-DINSPECT=$<TARGET_FILE:Packwright::packinspect>"
           "-DSCRIPT=${script}" "-DOUTPUT=${output}" "-DDEPFILE=${depfile}"
           "-DGENERATOR=${CMAKE_GENERATOR}" ${options})
  get_property(_packwright_add_package_file GLOBAL PROPERTY _packwright_add_package_file)
  set(step_depends "")
  if(CMAKE_HOST_UNIX)
    set(shell_step "${CMAKE_BINARY_DIR}/CMakeFiles/packwright-step.sh")
    get_property(shell_step_text GLOBAL PROPERTY _packwright_shell_step)
    file(CONFIGURE OUTPUT "${shell_step}" CONTENT "${shell_step_text}" @ONLY)
    set(step /bin/sh "${shell_step}" "${_packwright_add_package_file}" "${output}" ${step})
    set(step_depends "${shell_step}")
  else()
    list(APPEND step -P "${_packwright_add_package_file}")
  endif()

  add_custom_command(OUTPUT "${output}"
    COMMAND ${step}
    WORKING_DIRECTORY "${workdir}"
    DEPFILE "${depfile}"
    DEPENDS "${script}" Packwright::Packwright Packwright::packinspect
            "$<TARGET_FILE:Packwright::Packwright>" "$<TARGET_FILE:Packwright::packinspect>"
            "${_packwright_add_package_file}" ${step_depends}
    COMMENT "Packing ${arg_SCRIPT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
