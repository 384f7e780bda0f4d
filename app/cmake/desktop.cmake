# The desktop executable: the Qt shell (src/shell/qt, the only Qt code), the composition root
# (src/app) and the embedded pages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore WebEngineWidgets WebChannel DBus)

file(GLOB shell_qt_sources CONFIGURE_DEPENDS ${TOVRANE_SRC}/shell/qt/*.cpp ${TOVRANE_SRC}/shell/qt/*.h)
add_library(tovrane_shell_qt STATIC ${shell_qt_sources})
set_target_properties(tovrane_shell_qt PROPERTIES AUTOMOC ON)
tovrane_unity(tovrane_shell_qt)
# The shell sets a few window-manager hints on X11 itself.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(tovrane_shell_qt PUBLIC tovrane_shell tovrane_logging
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets Qt6::WebChannel Qt6::DBus
  PkgConfig::XCB)
# The application icon the shell's own overlay windows draw.
qt_add_resources(tovrane_shell_qt "overlay_icon" PREFIX "/tovrane/overlay" BASE ${TOVRANE_SRC}/shell/qt/resources
  FILES ${TOVRANE_SRC}/shell/qt/resources/app-icon.png)

file(GLOB app_sources CONFIGURE_DEPENDS ${TOVRANE_SRC}/app/*.cpp)
list(FILTER app_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(tovrane_app STATIC ${app_sources})
tovrane_unity(tovrane_app)
target_link_libraries(tovrane_app PUBLIC tovrane_commands tovrane_surfaces tovrane_context tovrane_shell_qt
  tovrane_statistics tovrane_timer tovrane_platform tovrane_settings tovrane_diagnostics tovrane_logging)

add_executable(tovrane ${TOVRANE_SRC}/app/main.cpp)
target_link_libraries(tovrane PRIVATE tovrane_app)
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
      # The bridge tests open windows from the application context's declared window.
      target_link_libraries(test_${group} PRIVATE tovrane_context)
    endif()
    set_tests_properties(${group} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endforeach()
