# What the install rules share: the GNU folder layout, man pages built from
# scdoc sources, and pkg-config files that name the prefix installed to.
include(GNUInstallDirs)

# The Windows archive holds the programs at its top, beside the README.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR .)
endif()

# The date the man pages carry, so that a rebuild writes the same bytes.
set(REARVIEW_RELEASE_EPOCH 1798675200) # 2026-12-31

# rearview_add_man_page(<name>.<section>.scd COMPONENT <component>)
# Builds the page with scdoc into man/<name>.<section>.gz and installs it into
# the man<section> folder of the component. Windows builds carry no man pages.
function(rearview_add_man_page source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMPONENT)
    message(FATAL_ERROR "rearview_add_man_page(${source} COMPONENT <component>)")
  endif()
  if(WIN32)
    return()
  endif()
  find_program(REARVIEW_SCDOC scdoc REQUIRED)
  find_program(REARVIEW_GZIP gzip REQUIRED)

  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(page ${source} NAME_WLE)
  if(NOT page MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "man page source ${source} is not named <name>.<section>.scd")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${REARVIEW_SCDOC} -DGZIP=${REARVIEW_GZIP}
            -DEPOCH=${REARVIEW_RELEASE_EPOCH} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/BuildManPage.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/BuildManPage.cmake
    COMMENT "Building man page ${page}"
    VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${arg_COMPONENT})
endfunction()

# rearview_install_pkgconfig(<template.pc.in> COMPONENT <component>)
# Writes the pkg-config file at install time straight into <libdir>/pkgconfig
# of the install, so that its prefix is the one actually installed to
# (cmake --install --prefix) and installs run side by side do not share a
# file. The template sees @prefix@, @libdir@, @includedir@ and @version@.
function(rearview_install_pkgconfig template)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMPONENT)
    message(FATAL_ERROR "rearview_install_pkgconfig(${template} COMPONENT <component>)")
  endif()
  get_filename_component(template ${template} ABSOLUTE)
  get_filename_component(name ${template} NAME_WLE)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"\\\${prefix}/${CMAKE_INSTALL_LIBDIR}\")
    set(includedir \"\\\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\")
    set(version \"${PROJECT_VERSION}\")
    set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${name}\")
    message(STATUS \"Installing: \${pc_file}\")
    configure_file(\"${template}\" \"\${pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")
    " COMPONENT ${arg_COMPONENT})
endfunction()

# rearview_add_host_tool(<target> [NAME <program>] SOURCES <source>...
#                        MAN_PAGE <name>.<section>.scd)
# A host tool: the program <target>, named <program> (<target> unless given),
# installed with the host tools in the PackwrightTargets export set; the alias
# Packwright::<program> names it inside this tree as the installed CMake
# package names it; and its man page.
function(rearview_add_host_tool target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;MAN_PAGE" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES OR NOT arg_MAN_PAGE)
    message(FATAL_ERROR
      "rearview_add_host_tool(<target> [NAME <program>] SOURCES <source>... MAN_PAGE <page>)")
  endif()
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  add_executable(${target} ${arg_SOURCES})
  if(NOT arg_NAME STREQUAL target)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_NAME} EXPORT_NAME ${arg_NAME})
  endif()
  install(TARGETS ${target} EXPORT PackwrightTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT packwright)
  add_executable(Packwright::${arg_NAME} ALIAS ${target})
  rearview_add_man_page(${arg_MAN_PAGE} COMPONENT packwright)
endfunction()
