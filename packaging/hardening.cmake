# Debian's hardening flags on every compile and link of the shipped configuration: what
# `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives (stack protector, _FORTIFY_SOURCE,
# format checks, full RELRO with BIND_NOW), with stack-clash and control-flow protection, which
# newer dpkg releases add to that set and this compiler already has. Included by the top-level
# CMakeLists.txt before any target exists.
#
# The build type keeps its own optimisation and debug information (dpkg's -g and -O2 are left
# out), and so does the test build its speed: TOVRANE_HARDENING is off for it.
find_program(TOVRANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TOVRANE_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "TOVRANE_HARDENING needs dpkg-buildflags (Debian package dpkg-dev); "
    "configure with -DTOVRANE_HARDENING=OFF to build without the hardening flags")
endif()

# tovrane_buildflags(NAME OUT): dpkg-buildflags --get NAME as a list.
function(tovrane_buildflags name out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${TOVRANE_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${rc})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The optimisation and debug information are the build type's; the prefix map names the folder
  # dpkg-buildflags happened to run in.
  list(FILTER flags EXCLUDE REGEX "^(-g[0-9]*|-O[0-9sgz]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

tovrane_buildflags(CPPFLAGS cppflags)
tovrane_buildflags(CXXFLAGS cxxflags)
tovrane_buildflags(CFLAGS cflags)
tovrane_buildflags(LDFLAGS ldflags)
set(extra -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  list(APPEND extra -fcf-protection)
endif()
foreach(flag IN LISTS extra)
  if(NOT flag IN_LIST cxxflags)
    list(APPEND cxxflags ${flag})
  endif()
  if(NOT flag IN_LIST cflags)
    list(APPEND cflags ${flag})
  endif()
endforeach()
foreach(flag IN LISTS cppflags)
  add_compile_options(${flag})
endforeach()
foreach(flag IN LISTS cxxflags)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
foreach(flag IN LISTS cflags)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
add_link_options(${ldflags})
list(JOIN cppflags " " shown_cpp)
list(JOIN cxxflags " " shown_cxx)
list(JOIN ldflags " " shown_ld)
message(STATUS "Hardening: ${shown_cpp} ${shown_cxx}; linked with ${shown_ld}")
