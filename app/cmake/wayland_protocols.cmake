# Client code for the Wayland protocols the idle sources speak, generated at build time by
# wayland-scanner from the protocol descriptions the system's packages install
# (wayland-protocols, plasma-wayland-protocols), so it always matches them.
enable_language(C)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(TOVRANE_WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(TOVRANE_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_package(PlasmaWaylandProtocols REQUIRED)
if(NOT TOVRANE_WAYLAND_SCANNER OR NOT TOVRANE_WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner (libwayland-bin) and wayland-protocols are needed")
endif()

set(TOVRANE_WAYLAND_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/wayland)
file(MAKE_DIRECTORY ${TOVRANE_WAYLAND_GENERATED})

# tovrane_wayland_protocol(TARGET XML NAME): NAME-client-protocol.h and NAME-protocol.c for TARGET.
function(tovrane_wayland_protocol target xml name)
  set(header ${TOVRANE_WAYLAND_GENERATED}/${name}-client-protocol.h)
  set(code ${TOVRANE_WAYLAND_GENERATED}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${TOVRANE_WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${TOVRANE_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${header} ${code})
  set_source_files_properties(${code} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${TOVRANE_WAYLAND_GENERATED})
endfunction()

tovrane_wayland_protocol(tovrane_platform
  ${TOVRANE_WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml ext-idle-notify-v1)
tovrane_wayland_protocol(tovrane_platform ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml kde-idle)
target_link_libraries(tovrane_platform PUBLIC PkgConfig::WAYLAND_CLIENT)
