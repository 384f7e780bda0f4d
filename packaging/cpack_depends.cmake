# Read by cpack: the package's Depends, from the libraries of the files that run (dpkg-shlibdeps,
# as Debian's own packaging computes them) and the programs and data no library brings.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(TOVRANE_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps reads a debian/control in its working folder, which a package built by CMake has
# no use for: an empty one will do.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
set(args "")
foreach(f IN LISTS TOVRANE_SHLIBDEPS_FILES)
  list(APPEND args "-e${f}")
endforeach()
execute_process(COMMAND ${TOVRANE_DPKG_SHLIBDEPS} -O ${args}
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${rc}): ${err}${out}")
endif()
set(depends "${CMAKE_MATCH_1}")
# A package the libraries' own records already name stays named once.
foreach(p IN LISTS TOVRANE_RUNTIME_DEPENDS)
  if(NOT ", ${depends}," MATCHES ", ${p}[ ,]")
    string(APPEND depends ", ${p}")
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
