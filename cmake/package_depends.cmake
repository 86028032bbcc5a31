# Run by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). The programs open the
# support libraries only when a feature needs one, so dpkg-shlibdeps, which CPack runs on them,
# no longer finds those libraries; it is run here on the probe that links the same functions
# (cmake/support_libraries.cmake), and what it gives becomes the first part of Depends, each
# package with the lowest version that has every function the programs take from it. CPack adds
# what dpkg-shlibdeps finds in the programs after it.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_HALCYONE_SUPPORT_PROBE)
  return()
endif()
if(NOT EXISTS "${CPACK_HALCYONE_SUPPORT_PROBE}")
  message(FATAL_ERROR "the support libraries' probe ${CPACK_HALCYONE_SUPPORT_PROBE} is not "
                      "built: build the project before packaging it")
endif()
find_program(HALCYONE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT HALCYONE_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed for the package's Depends")
endif()
# dpkg-shlibdeps reads debian/control from the directory it runs in, which need only exist.
get_filename_component(probe_dir "${CPACK_HALCYONE_SUPPORT_PROBE}" DIRECTORY)
set(work "${probe_dir}/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${HALCYONE_DPKG_SHLIBDEPS} -O "-e${CPACK_HALCYONE_SUPPORT_PROBE}"
                WORKING_DIRECTORY "${work}"
                OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(failed OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_HALCYONE_SUPPORT_PROBE} gave no Depends: "
                      "${errors}")
endif()
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
