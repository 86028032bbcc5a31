# How the programs reach the support libraries (libtelnet, libpng, the terminfo reader): the
# target halcyone_support_libraries gives their headers and the way they are reached, which
# src/platform/host/support_libraries.cpp is built for.
#
# By default the libraries are opened at run time, when a feature first needs one, by the
# SONAME of the library the build found (read here from the .so file pkg-config named, so a
# cross build names the target's); the programs do not link them. With the libraries linked in
# (HALCYONE_SELF_CONTAINED) the tables take the linked functions and nothing is opened.
#
# Where they are opened, the Debian package still has to depend on the libraries' packages,
# which dpkg-shlibdeps cannot see in the programs: a probe, a small shared object built beside
# them (never installed), links the same functions the ordinary way, and
# cmake/package_depends.cmake turns what dpkg-shlibdeps finds in it into Depends at cpack time.

# The SONAME of the shared library first in a pkg-config module's link libraries.
function(halcyone_soname result module)
  set(library "")
  foreach(candidate IN LISTS ${module}_LINK_LIBRARIES)
    if(candidate MATCHES "\\.so(\\.[0-9.]+)?$")
      set(library ${candidate})
      break()
    endif()
  endforeach()
  if(NOT library)
    message(FATAL_ERROR "pkg-config module ${module} names no shared library "
                        "(${${module}_LINK_LIBRARIES})")
  endif()
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "no objdump to read the SONAME of ${library} with")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
                  OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT headers MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${library} (${CMAKE_OBJDUMP} -p): ${errors}")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

halcyone_soname(HALCYONE_TELNET_SONAME TELNET)
halcyone_soname(HALCYONE_PNG_SONAME PNG)
halcyone_soname(HALCYONE_TINFO_SONAME TINFO)
message(STATUS "Support libraries: ${HALCYONE_TELNET_SONAME}, ${HALCYONE_PNG_SONAME}, "
               "${HALCYONE_TINFO_SONAME}")

if(HALCYONE_SELF_CONTAINED AND NOT HALCYONE_SANITIZE)
  set(HALCYONE_SUPPORT_LINKED ON)
else()
  set(HALCYONE_SUPPORT_LINKED OFF)
endif()

# The libraries the programs open themselves, for the package test (tests/package).
if(HALCYONE_SUPPORT_LINKED)
  set(HALCYONE_LOADED_ON_USE "" CACHE INTERNAL "")
else()
  set(HALCYONE_LOADED_ON_USE
      "${HALCYONE_TELNET_SONAME};${HALCYONE_PNG_SONAME};${HALCYONE_TINFO_SONAME}" CACHE INTERNAL "")
endif()

add_library(halcyone_support_libraries INTERFACE)
target_compile_definitions(halcyone_support_libraries INTERFACE
  HALCYONE_TELNET_SONAME="${HALCYONE_TELNET_SONAME}"
  HALCYONE_PNG_SONAME="${HALCYONE_PNG_SONAME}"
  HALCYONE_TINFO_SONAME="${HALCYONE_TINFO_SONAME}"
  HALCYONE_SUPPORT_LINKED=$<BOOL:${HALCYONE_SUPPORT_LINKED}>)
if(HALCYONE_SUPPORT_LINKED)
  target_link_libraries(halcyone_support_libraries INTERFACE
                        PkgConfig::TELNET PkgConfig::PNG PkgConfig::TINFO)
else()
  # The headers only, as pkg-config gives them.
  foreach(module TELNET PNG TINFO)
    target_include_directories(halcyone_support_libraries INTERFACE
      $<TARGET_PROPERTY:PkgConfig::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(halcyone_support_libraries INTERFACE
      $<TARGET_PROPERTY:PkgConfig::${module},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
  target_link_libraries(halcyone_support_libraries INTERFACE ${CMAKE_DL_LIBS})

  # The probe: the tables' functions, linked. Built without the C library and the sanitizers,
  # so that the support libraries are all it needs.
  set(HALCYONE_SUPPORT_PROBE_DIR ${CMAKE_BINARY_DIR}/packaging)
  add_library(halcyone_support_probe SHARED ${CMAKE_SOURCE_DIR}/packaging/support_probe.cpp)
  target_include_directories(halcyone_support_probe PRIVATE ${CMAKE_SOURCE_DIR}/src
                             ${TELNET_INCLUDE_DIRS} ${PNG_INCLUDE_DIRS} ${TINFO_INCLUDE_DIRS})
  target_compile_options(halcyone_support_probe PRIVATE -fno-sanitize=all)
  target_link_options(halcyone_support_probe PRIVATE -nostdlib -fno-sanitize=all)
  target_link_libraries(halcyone_support_probe PRIVATE
                        ${TELNET_LINK_LIBRARIES} ${PNG_LINK_LIBRARIES} ${TINFO_LINK_LIBRARIES})
  set_target_properties(halcyone_support_probe PROPERTIES
                        LIBRARY_OUTPUT_DIRECTORY ${HALCYONE_SUPPORT_PROBE_DIR})
  set(CPACK_HALCYONE_SUPPORT_PROBE
      ${HALCYONE_SUPPORT_PROBE_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}halcyone_support_probe${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_depends.cmake)
endif()
