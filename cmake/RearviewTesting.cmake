# How test programs are added. Every test program, GoogleTest binary or helper
# program built for the target, lands in testbin/, never beside the deliverables
# in bin/ and lib/. Every CTest name starts with its component
# (packwright., inspect., monitors., vellum., mrf., uartlink., sim., kernel.) and carries labels:
#   unit   tests of functions in one process
#   e2e    runs a built program as a black box
#   board  runs a board program against the driver simulator
#   qemu   runs the ARM build under qemu
#   wine   runs the Windows build under wine
#   kernel runs the ARM build on Debian's armmp kernel under qemu-system-arm
# and, added by these helpers, the other builds a test needs besides this one:
#   arm      the arm preset's build folder (every qemu and kernel test, and
#            others that name it: LABELS arm)
#   windows  the windows preset's build folder (every wine test; LABELS windows)
set(REARVIEW_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/testbin)
set(rearview_components packwright inspect monitors vellum mrf uartlink sim kernel)
set(rearview_labels unit e2e board qemu wine kernel arm windows)

# rearview_add_needed_builds(<labels-var>): adds arm or windows to the labels
# of a test that runs what those builds make.
function(rearview_add_needed_builds var)
  set(labels ${${var}})
  if(("qemu" IN_LIST labels OR "kernel" IN_LIST labels) AND NOT "arm" IN_LIST labels)
    list(APPEND labels arm)
  endif()
  if("wine" IN_LIST labels AND NOT "windows" IN_LIST labels)
    list(APPEND labels windows)
  endif()
  set(${var} ${labels} PARENT_SCOPE)
endfunction()

function(rearview_check_test_names component labels)
  if(NOT component IN_LIST rearview_components)
    message(FATAL_ERROR "unknown test component '${component}' (one of: ${rearview_components})")
  endif()
  if(NOT labels)
    message(FATAL_ERROR "tests of '${component}' need at least one label")
  endif()
  foreach(label IN LISTS labels)
    if(NOT label IN_LIST rearview_labels)
      message(FATAL_ERROR "unknown test label '${label}' (one of: ${rearview_labels})")
    endif()
  endforeach()
endfunction()

# A program the tests run (built for the target, so also for the board).
function(rearview_test_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${REARVIEW_TEST_OUTPUT_DIR})
endfunction()

# rearview_add_gtest(<target> COMPONENT <c> LABELS <l>...
#                    SOURCES <src>... [LIBRARIES <lib>...] [DEPENDS <target>...]
#                    [DEFINITIONS <def>...] [ENVIRONMENT <VAR=value>...]
#                    [QEMU_CASES <gtest filter>] [TIMEOUT <s>] [PRE_TEST]
#                    [RUN_WITH <command>... [FIXTURES <name>...]])
# A GoogleTest binary linked with gtest_main, its cases discovered into CTest
# as <component>.<case>. Cases matching QEMU_CASES get the label qemu as well.
# With RUN_WITH the binary is one CTest test, <component>.<target>, started
# by that command (such as a wrapper that sets up wine), and nothing is
# discovered.
function(rearview_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRE_TEST" "COMPONENT;QEMU_CASES;TIMEOUT"
                        "LABELS;SOURCES;LIBRARIES;DEPENDS;DEFINITIONS;ENVIRONMENT;RUN_WITH;FIXTURES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rearview_add_gtest(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  rearview_check_test_names("${arg_COMPONENT}" "${arg_LABELS}")

  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  rearview_test_program(${target})

  if(arg_RUN_WITH)
    rearview_add_test(${target} COMPONENT ${arg_COMPONENT} LABELS ${arg_LABELS}
      COMMAND ${arg_RUN_WITH} $<TARGET_FILE:${target}>
      ENVIRONMENT ${arg_ENVIRONMENT} TIMEOUT ${arg_TIMEOUT} FIXTURES ${arg_FIXTURES})
    return()
  endif()

  set(properties "")
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  set(discovery DISCOVERY_TIMEOUT 30)
  if(arg_PRE_TEST)
    list(APPEND discovery DISCOVERY_MODE PRE_TEST)
  endif()

  if(arg_QEMU_CASES)
    gtest_discover_tests(${target} TEST_PREFIX "${arg_COMPONENT}." ${discovery}
      TEST_FILTER "-${arg_QEMU_CASES}" TEST_LIST ${target}_native_tests PROPERTIES ${properties})
    gtest_discover_tests(${target} TEST_PREFIX "${arg_COMPONENT}." ${discovery}
      TEST_FILTER "${arg_QEMU_CASES}" TEST_LIST ${target}_qemu_tests PROPERTIES ${properties})
    set(lists native qemu)
  else()
    gtest_discover_tests(${target} TEST_PREFIX "${arg_COMPONENT}." ${discovery}
      TEST_LIST ${target}_native_tests PROPERTIES ${properties})
    set(lists native)
  endif()

  # Labels and environment are lists, which the discovery's PROPERTIES would
  # flatten; they are set on the discovered tests by a file CTest reads after
  # the discovery's own. The file is generated, so the environment may name
  # targets' files.
  set(script "")
  foreach(list IN LISTS lists)
    set(labels ${arg_LABELS})
    if(list STREQUAL "qemu")
      list(APPEND labels qemu)
    endif()
    rearview_add_needed_builds(labels)
    string(APPEND script "if(${target}_${list}_tests)\n"
      "  set_tests_properties(\${${target}_${list}_tests} PROPERTIES LABELS [==[${labels}]==])\n")
    if(arg_ENVIRONMENT)
      string(APPEND script "  set_tests_properties(\${${target}_${list}_tests}"
        " PROPERTIES ENVIRONMENT [==[${arg_ENVIRONMENT}]==])\n")
    endif()
    string(APPEND script "endif()\n")
  endforeach()
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(GENERATE OUTPUT ${label_file} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# rearview_add_test(<name> COMPONENT <c> LABELS <l>... COMMAND <cmd>...
#                   [ENVIRONMENT <VAR=value>...] [TIMEOUT <s>] [FIXTURES <name>...])
# A plain CTest test, named <component>.<name>.
function(rearview_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT;TIMEOUT" "LABELS;COMMAND;ENVIRONMENT;FIXTURES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rearview_add_test(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  rearview_check_test_names("${arg_COMPONENT}" "${arg_LABELS}")
  set(test_name ${arg_COMPONENT}.${name})
  add_test(NAME ${test_name} COMMAND ${arg_COMMAND})
  rearview_add_needed_builds(arg_LABELS)
  set_tests_properties(${test_name} PROPERTIES LABELS "${arg_LABELS}")
  if(arg_ENVIRONMENT)
    set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_FIXTURES)
    set_tests_properties(${test_name} PROPERTIES FIXTURES_REQUIRED "${arg_FIXTURES}")
  endif()
endfunction()
