# Fails when a back-end source spells out the project's version as a literal: the program takes
# it from the build (TOVRANE_VERSION), so the version in the top-level project() is the only one,
# and an updater comparing with a stale copy would offer or refuse the wrong packages.
# cmake -DSRC=<app/src> -DVERSION=<x.y.z> -P check_one_version.cmake
file(GLOB_RECURSE sources ${SRC}/*.cpp ${SRC}/*.h)
string(REPLACE "." "\\." pattern "${VERSION}")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} hits REGEX "\"v?${pattern}\"")
  if(hits)
    file(RELATIVE_PATH name ${SRC} ${source})
    string(APPEND found "\n  ${name}: ${hits}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "the version ${VERSION} is written out in the sources instead of taken from the build:${found}")
endif()
message(STATUS "no source spells out the version ${VERSION}")
