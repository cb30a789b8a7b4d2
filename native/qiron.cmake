# The host backend (GTK 3 + WebKitGTK 4.1), start-up and the executable.
#
# The platform-neutral half of the host (native/src/host/*.cpp) joins the
# native core so that tests and the configuration can use it without GTK;
# only native/src/host/gtk includes GTK or WebKit.
pkg_check_modules(QIRON_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

file(GLOB QIRON_HOST_NEUTRAL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/host/*.cpp)
target_sources(qiron_core PRIVATE ${QIRON_HOST_NEUTRAL_SOURCES})

file(GLOB QIRON_HOST_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/host/gtk/*.cpp)
add_library(qiron_host_gtk STATIC ${QIRON_HOST_GTK_SOURCES})
target_compile_options(qiron_host_gtk PRIVATE ${QIRON_WARNINGS})
# SYSTEM: warnings inside GTK's and WebKit's headers are not ours to fix.
get_target_property(QIRON_GTK_INCLUDES PkgConfig::QIRON_GTK INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(qiron_host_gtk SYSTEM PRIVATE ${QIRON_GTK_INCLUDES})
target_link_libraries(qiron_host_gtk PUBLIC qiron_core PRIVATE PkgConfig::QIRON_GTK)

find_package(Threads REQUIRED)

# The configuration library comes from native/assets.cmake, included by the
# top level before this file.
if(TARGET qiron_app_config)
  add_executable(qiron ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp ${CMAKE_CURRENT_LIST_DIR}/src/lib/app.cpp)
  target_compile_options(qiron PRIVATE ${QIRON_WARNINGS})
  target_link_libraries(qiron PRIVATE qiron_app_config qiron_host_gtk qiron_core Threads::Threads)
endif()
