# libFuzzer target for the bridge's name and path rules and text decoders.
# Include from the fuzz folder's CMakeLists.txt (clang only). The sources it
# needs are compiled again here with coverage, ASan and UBSan, so the target
# does not depend on how qiron_core itself is built.
set(QIRON_LIB_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/lib)
add_executable(bridge_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/bridge_fuzz.cpp
  ${QIRON_LIB_DIR}/bridge/base64.cpp
  ${QIRON_LIB_DIR}/bridge/file_read.cpp
  ${QIRON_LIB_DIR}/bridge/inbox.cpp
  ${QIRON_LIB_DIR}/bridge/paths.cpp
  ${QIRON_LIB_DIR}/bridge/screenshot.cpp
  ${QIRON_LIB_DIR}/bridge/terminal.cpp
  ${QIRON_LIB_DIR}/text/decode.cpp
  ${QIRON_LIB_DIR}/text/unicode.cpp
  ${QIRON_LIB_DIR}/text/utf8.cpp
  ${QIRON_LIB_DIR}/json/canonical.cpp
  ${QIRON_LIB_DIR}/result.cpp)
target_include_directories(bridge_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
set(QIRON_BRIDGE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
target_compile_options(bridge_fuzz PRIVATE ${QIRON_BRIDGE_FUZZ_FLAGS})
target_link_options(bridge_fuzz PRIVATE ${QIRON_BRIDGE_FUZZ_FLAGS})
target_link_libraries(bridge_fuzz PRIVATE simdjson::simdjson PkgConfig::ICU)

# A bounded run over the seed corpus, as one test. New inputs go to the
# first folder, in the build tree, so the committed seeds stay as they are.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bridge_corpus)
add_test(NAME bridge_fuzz_bounded
  COMMAND bridge_fuzz -runs=300000 -max_len=512 -seed=1
          ${CMAKE_CURRENT_BINARY_DIR}/bridge_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/bridge
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(bridge_fuzz_bounded PROPERTIES LABELS fuzz TIMEOUT 600)
