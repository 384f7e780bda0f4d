# The desktop executable: the Qt shell (src/shell/qt, the only Qt code), the composition root
# (src/app) and the embedded pages. The main process never loads the web engine: the web windows
# are built into a module of their own (the page module), carried inside the executable and loaded
# only by its page-host role.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore WebEngineWidgets WebChannel DBus)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Selection owner changes: a compositing manager that starts or ends while windows are up.
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)

# One folder per target under src/shell/qt: common/ what both processes use of Qt (the channel's end
# on the event loop and the X11 hints), page_host/ the page host's side, page_module/ the entry of
# the module that carries it, main/ the main process's shell.
set(shell_qt_dir ${TOVRANE_SRC}/shell/qt)
file(GLOB shell_qt_common_sources CONFIGURE_DEPENDS ${shell_qt_dir}/common/*.cpp ${shell_qt_dir}/common/*.h)
add_library(tovrane_shell_qt_base STATIC ${shell_qt_common_sources})
tovrane_unity(tovrane_shell_qt_base)
target_link_libraries(tovrane_shell_qt_base PUBLIC tovrane_shell_channel Qt6::Core Qt6::Gui Qt6::Widgets PkgConfig::XCB
  PkgConfig::XCB_XFIXES)

# The page host's side: web windows, the page bridge, our scheme; and the desktop's animation
# setting, which the web engine must have before it starts.
file(GLOB page_side_sources CONFIGURE_DEPENDS ${shell_qt_dir}/page_host/*.cpp ${shell_qt_dir}/page_host/*.h)
set(desktop_motion_reader ${TOVRANE_SRC}/platform/linux/desktop_motion_linux.cpp)
add_library(tovrane_pages_core STATIC ${page_side_sources} ${desktop_motion_reader})
set_target_properties(tovrane_pages_core PROPERTIES AUTOMOC ON)
tovrane_unity(tovrane_pages_core)
# libdbus defines TRUE and FALSE.
set_source_files_properties(${desktop_motion_reader} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(tovrane_pages_core PUBLIC tovrane_shell_qt_base Qt6::WebEngineCore Qt6::WebEngineWidgets
  Qt6::WebChannel PkgConfig::DBUS)

# The page module: the page host's side with what it needs of the Qt-free shell, and a log that
# goes to the main process. Only its entry is visible; it must resolve everything it uses.
file(GLOB page_module_sources CONFIGURE_DEPENDS ${shell_qt_dir}/page_module/*.cpp)
add_library(tovrane_pages MODULE ${page_module_sources}
  ${TOVRANE_SRC}/shell/asset_paths.cpp ${TOVRANE_SRC}/shell/bridge_script.cpp)
set_target_properties(tovrane_pages PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pages OUTPUT_NAME tovrane_pages PREFIX "lib")
target_link_libraries(tovrane_pages PRIVATE tovrane_pages_core)
target_link_options(tovrane_pages PRIVATE -Wl,-z,defs -Wl,--exclude-libs,ALL)
if(TOVRANE_SPLIT_DEBUG)
  # Carried inside the executable, whose own debug information says enough.
  add_custom_command(TARGET tovrane_pages POST_BUILD
    COMMAND ${CMAKE_STRIP} --strip-debug --strip-unneeded $<TARGET_FILE:tovrane_pages> VERBATIM)
endif()
set(TOVRANE_PAGES_MODULE_FILE ${CMAKE_BINARY_DIR}/pages/libtovrane_pages.so)

# The main process's shell: windows by their records, tray, native overlays, dialogs, shortcuts.
file(GLOB shell_qt_sources CONFIGURE_DEPENDS ${shell_qt_dir}/main/*.cpp ${shell_qt_dir}/main/*.h)
add_library(tovrane_shell_qt STATIC ${shell_qt_sources})
set_target_properties(tovrane_shell_qt PROPERTIES AUTOMOC ON)
tovrane_unity(tovrane_shell_qt)
target_link_libraries(tovrane_shell_qt PUBLIC tovrane_shell tovrane_page_host tovrane_start tovrane_i18n tovrane_logging tovrane_shell_qt_base
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus PkgConfig::XCB)
# The application icon the shell's own overlay windows draw.
qt_add_resources(tovrane_shell_qt "overlay_icon" PREFIX "/tovrane/overlay" BASE ${shell_qt_dir}/main/resources
  FILES ${shell_qt_dir}/main/resources/app-icon.png)

file(GLOB app_sources CONFIGURE_DEPENDS ${TOVRANE_SRC}/app/*.cpp)
list(FILTER app_sources EXCLUDE REGEX "/(main|page_host_role|page_module)\\.cpp$")
add_library(tovrane_app STATIC ${app_sources})
tovrane_unity(tovrane_app)
target_link_libraries(tovrane_app PUBLIC tovrane_commands tovrane_surfaces tovrane_context tovrane_shell_qt tovrane_start
  tovrane_statistics tovrane_timer tovrane_platform tovrane_settings tovrane_diagnostics tovrane_logging)

add_executable(tovrane ${TOVRANE_SRC}/app/main.cpp ${TOVRANE_SRC}/app/page_host_role.cpp ${TOVRANE_SRC}/app/page_module.cpp)
target_link_libraries(tovrane PRIVATE tovrane_app tovrane_shell_channel ${CMAKE_DL_LIBS})
# The page module's bytes go into the executable; its compiler cache would not see them change.
add_dependencies(tovrane tovrane_pages)
set_source_files_properties(${TOVRANE_SRC}/app/page_module.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOVRANE_PAGES_MODULE_FILE=\"${TOVRANE_PAGES_MODULE_FILE}\""
  OBJECT_DEPENDS ${TOVRANE_PAGES_MODULE_FILE})
set_target_properties(tovrane PROPERTIES CXX_COMPILER_LAUNCHER "")
set_target_properties(tovrane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# What a user runs (and the updater ships) carries no debug information; it goes to tovrane.debug
# beside it, which a debugger finds through the link left in the executable.
option(TOVRANE_SPLIT_DEBUG "Move the executable's debug information to tovrane.debug" OFF)
if(TOVRANE_SPLIT_DEBUG)
  add_custom_command(TARGET tovrane POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:tovrane> $<TARGET_FILE:tovrane>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
      --add-gnu-debuglink=$<TARGET_FILE:tovrane>.debug $<TARGET_FILE:tovrane>
    VERBATIM)
endif()

# The prerendered pages travel inside the executable, compressed by rcc.
set(TOVRANE_WEB_BUILD "${CMAKE_SOURCE_DIR}/web/build" CACHE PATH "Built pages to embed")
file(GLOB_RECURSE web_files CONFIGURE_DEPENDS RELATIVE ${TOVRANE_WEB_BUILD} ${TOVRANE_WEB_BUILD}/*)
if(NOT web_files)
  message(FATAL_ERROR "No built pages in ${TOVRANE_WEB_BUILD}: run the web build first (scripts/build.sh does)")
endif()
set(web_abs "")
foreach(f IN LISTS web_files)
  set_source_files_properties(${TOVRANE_WEB_BUILD}/${f} PROPERTIES QT_RESOURCE_ALIAS ${f})
  list(APPEND web_abs ${TOVRANE_WEB_BUILD}/${f})
endforeach()
qt_add_resources(tovrane "web_pages" PREFIX "/web" BASE ${TOVRANE_WEB_BUILD} FILES ${web_abs}
  OPTIONS -compress-algo zstd -compress 9 -threshold 0)

# Tests of the Qt shell (tests/shell/qt) and of the composition root (tests/app).
foreach(group shell_qt app)
  string(REPLACE "_" "/" dir ${group})
  file(GLOB group_tests CONFIGURE_DEPENDS ${TOVRANE_TESTS}/${dir}/*.cpp)
  if(group_tests)
    add_executable(test_${group} ${group_tests})
    tovrane_unity(test_${group})
    target_include_directories(test_${group} PRIVATE ${TOVRANE_TESTS})
    target_link_libraries(test_${group} PRIVATE tovrane_${group} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${group} COMMAND test_${group} --gtest_brief=1)
    if(group STREQUAL "shell_qt")
      # The bridge tests open windows from the application context's declared window, in a page
      # host that runs inside the test's own process.
      target_link_libraries(test_${group} PRIVATE tovrane_context tovrane_pages_core)
    endif()
    set_tests_properties(${group} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endforeach()
