# Toolchain of the fuzzing build: the sanitizer build with libFuzzer's
# coverage instrumentation in every object. Only the fuzz targets link
# libFuzzer itself (fuzz/CMakeLists.txt), so the rest of the tree still
# links as ordinary programs.
include(${CMAKE_CURRENT_LIST_DIR}/sim-asan.cmake)
foreach(kind C CXX)
  string(APPEND CMAKE_${kind}_FLAGS_INIT " -fsanitize=fuzzer-no-link")
endforeach()
