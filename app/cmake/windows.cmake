# The Windows build of the back end's Qt-free libraries and their tests (see
# mingw-w64-x86_64.cmake): no Qt, no libcurl, OpenSSL, PulseAudio, X11 or libcanberra. JSON, Asio
# and fmt are header-only here (fmt in its header-only form); GoogleTest is compiled from Debian's
# sources for this target.
set(TOVRANE_BUILD_SHELL OFF CACHE BOOL "" FORCE)
set(TOVRANE_BUILD_BENCH OFF CACHE BOOL "" FORCE)
# The modules of app/CMakeLists.txt built for Windows, in its order; the declarations after the
# last of them are not read. Diagnostics sends reports with libcurl and OpenSSL, which this
# build does not have. Of the shell, only its own overlay windows.
set(TOVRANE_WINDOWS_MODULES tovrane_runtime tovrane_files tovrane_json tovrane_logging
  tovrane_platform tovrane_settings tovrane_statistics tovrane_timer tovrane_shell)

# windows.h defines macros by the hundred, yet its sources stay in the batches: the system's own
# sources and tests come after the portable ones of their module, and every one of them includes
# windows.h itself, so its macros reach no file that has not asked for them.

# One self-contained executable per test program, so Wine needs no MinGW DLLs next to it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# Debian's header-only libraries, seen through a folder of links so that the cross compiler
# never searches the host's /usr/include (whose C headers are glibc's).
set(hdr ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${hdr})
foreach(h nlohmann asio asio.hpp fmt)
  if(NOT EXISTS /usr/include/${h})
    message(FATAL_ERROR "/usr/include/${h} is missing (nlohmann-json3-dev, libasio-dev, libfmt-dev)")
  endif()
  file(CREATE_LINK /usr/include/${h} ${hdr}/${h} SYMBOLIC)
endforeach()
add_library(tovrane_host_headers INTERFACE)
target_include_directories(tovrane_host_headers SYSTEM INTERFACE ${hdr})
add_library(nlohmann_json::nlohmann_json ALIAS tovrane_host_headers)
add_library(tovrane_fmt_header_only INTERFACE)
target_link_libraries(tovrane_fmt_header_only INTERFACE tovrane_host_headers)
target_compile_definitions(tovrane_fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tovrane_fmt_header_only)
# Asio on Windows sockets. Its I/O-completion-port io_context would still run a handler queued
# after stop() on a thread that has not yet seen the stop, so a task could resume during shutdown;
# the portable scheduler (the one Linux uses) checks for the stop before each handler.
target_link_libraries(tovrane_host_headers INTERFACE ws2_32 mswsock)
target_compile_definitions(tovrane_host_headers INTERFACE ASIO_DISABLE_IOCP)

set(gtest_src /usr/src/googletest)
if(NOT EXISTS ${gtest_src}/CMakeLists.txt)
  message(FATAL_ERROR "${gtest_src} is missing (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# It names its targets GTest::gtest, GTest::gmock and GTest::gtest_main itself.
link_libraries(advapi32 shell32 ole32 oleaut32 uuid propsys mfplat mf mfuuid)
