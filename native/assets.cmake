# The embedded page files: the generator tool, the generated table and the
# application configuration library built on it.
#
# src/ is embedded whole. The React bundles come from node_modules and are
# copied into src/ (gitignored) before the table is generated; the table is
# regenerated whenever any file under src/ changes.

find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(QIRON_BROTLI_QUALITY 11 CACHE STRING "Brotli quality of the embedded page files (0-11)")

add_library(qiron_page_hashes STATIC native/tools/page_hashes.cpp)
target_include_directories(qiron_page_hashes PUBLIC native/tools)
target_compile_options(qiron_page_hashes PRIVATE ${QIRON_WARNINGS})
target_link_libraries(qiron_page_hashes PUBLIC OpenSSL::Crypto)

add_executable(embed_assets native/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${QIRON_WARNINGS})
target_link_libraries(embed_assets PRIVATE qiron_page_hashes PkgConfig::BROTLI)

set(QIRON_PAGE_ROOT ${CMAKE_SOURCE_DIR}/src)
set(QIRON_BUNDLES
    ${QIRON_PAGE_ROOT}/react.production.min.js
    ${QIRON_PAGE_ROOT}/react-dom.production.min.js)
set(QIRON_BUNDLE_SOURCES
    ${CMAKE_SOURCE_DIR}/node_modules/react/umd/react.production.min.js
    ${CMAKE_SOURCE_DIR}/node_modules/react-dom/umd/react-dom.production.min.js)

# Without node_modules the copy step still runs, and stops the build with
# its message, rather than failing on a missing dependency file.
set(QIRON_BUNDLE_DEPENDS)
foreach(f ${QIRON_BUNDLE_SOURCES})
  if(EXISTS ${f})
    list(APPEND QIRON_BUNDLE_DEPENDS ${f})
  else()
    message(WARNING "${f} is missing: run npm ci before building")
  endif()
endforeach()
add_custom_command(
  OUTPUT ${QIRON_BUNDLES}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/native/tools/copy_bundles.cmake
  DEPENDS ${QIRON_BUNDLE_DEPENDS} ${CMAKE_SOURCE_DIR}/native/tools/copy_bundles.cmake
  COMMENT "Copying the React bundles into src/"
  VERBATIM)

file(GLOB_RECURSE QIRON_PAGE_FILES CONFIGURE_DEPENDS ${QIRON_PAGE_ROOT}/*)
list(REMOVE_ITEM QIRON_PAGE_FILES ${QIRON_BUNDLES})
# A removed file changes no remaining dependency's time; the list itself,
# rewritten only when it differs, does.
string(REPLACE ";" "\n" QIRON_PAGE_FILE_LIST "${QIRON_PAGE_FILES}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/page_files.txt CONTENT "${QIRON_PAGE_FILE_LIST}\n" @ONLY)

set(QIRON_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${QIRON_EMBEDDED_CPP}
  COMMAND embed_assets ${QIRON_PAGE_ROOT} ${QIRON_EMBEDDED_CPP} ${QIRON_BROTLI_QUALITY}
  DEPENDS embed_assets ${QIRON_PAGE_FILES} ${QIRON_BUNDLES} ${CMAKE_BINARY_DIR}/generated/page_files.txt
  COMMENT "Embedding the page files of src/"
  VERBATIM)

add_library(qiron_app_config STATIC native/src/lib/config.cpp ${QIRON_EMBEDDED_CPP})
target_compile_options(qiron_app_config PRIVATE ${QIRON_WARNINGS})
target_link_libraries(qiron_app_config PUBLIC qiron_core)

# Tests that need the generated table or the configuration builder.
set_property(GLOBAL APPEND PROPERTY QIRON_TEST_LIBS_assets_test qiron_app_config qiron_page_hashes)
set_property(GLOBAL APPEND PROPERTY QIRON_TEST_LIBS_config_test qiron_app_config)
# The builder adds the page-global script, which lives with the host
# backend: its test is built once that library is part of the build.
set_property(GLOBAL APPEND PROPERTY QIRON_TEST_REQUIRES_config_test qiron_host_gtk)
set_property(GLOBAL APPEND PROPERTY QIRON_TEST_LIBS_config_test qiron_host_gtk)
