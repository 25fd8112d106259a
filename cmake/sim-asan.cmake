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
# -O1: quicker to build than -O2 -g and about as quick to run under the
# sanitizers; line tables are all a report needs. Assertions stay on in this
# tree (no NDEBUG): the libraries' own checks stop the program here, toml++'s
# among them (under NDEBUG it drops them, and with clang turns some into
# assumptions the optimiser may act on), and _GLIBCXX_ASSERTIONS adds the
# standard library's bounds and precondition checks. Forced into the cache,
# so that a tree configured before a change of them follows it.
set(PEI_SANITIZER_OPT_FLAGS "-O1 -gline-tables-only -D_GLIBCXX_ASSERTIONS")
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${PEI_SANITIZER_OPT_FLAGS}" CACHE STRING
      "optimisation and assertion flags of the sanitizer build" FORCE)
endforeach()
