# Toolchain of the sanitizer build: the simulator build (32-bit, same
# layouts and calling convention as the target) compiled by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; the first report ends the
# program, so a test that trips a sanitizer fails. The fuzz targets (fuzz/,
# on in the sim-asan preset) build in the same tree; fuzz/CMakeLists.txt
# adds libFuzzer's coverage instrumentation to the code they explore.
include(${CMAKE_CURRENT_LIST_DIR}/sim-i386.cmake)
find_program(PEI_SIM_CLANG NAMES clang clang-14 REQUIRED)
find_program(PEI_SIM_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${PEI_SIM_CLANG})
set(CMAKE_CXX_COMPILER ${PEI_SIM_CLANGXX})

set(PEI_SANITIZER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
foreach(kind C CXX EXE_LINKER SHARED_LINKER MODULE_LINKER)
  string(APPEND CMAKE_${kind}_FLAGS_INIT " ${PEI_SANITIZER_FLAGS}")
endforeach()
foreach(lang C CXX)
  # Quicker to build than -O2 -g and about as quick to run under the
  # sanitizers; line tables are all a report needs.
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "-O1 -gline-tables-only -DNDEBUG")
endforeach()
