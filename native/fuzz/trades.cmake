# libFuzzer targets for the KvEntry decoding and the whole-list trade write.
# Include from native/fuzz/CMakeLists.txt; needs clang with
# -fsanitize=fuzzer,address,undefined (the core built with QIRON_SANITIZE).
foreach(target kventry_fuzz trades_fuzz)
  if(NOT TARGET ${target})
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
    target_link_libraries(${target} PRIVATE qiron_core)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endforeach()
