# Toolchain of the target build: IA-32 PE32 images for the PEI phase,
# compiled by clang for i686-pc-windows-msvc and linked by lld-link.
#
# The system is "Generic", not Windows: CMake's Windows platform files add a
# console subsystem that overrides the image's own, a manifest and the C
# runtime's default libraries, none of which a PEI module may carry. The
# images are linked by images/CMakeLists.txt, which calls lld-link itself;
# CMake only compiles objects and archives them here.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(PEI_CLANG NAMES clang clang-14 REQUIRED)
find_program(PEI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(PEI_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(PEI_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(PEI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(CMAKE_C_COMPILER ${PEI_CLANG})
set(CMAKE_CXX_COMPILER ${PEI_CLANGXX})
# Archives of COFF objects with a symbol table that lld-link reads.
set(CMAKE_AR ${PEI_LLVM_AR} CACHE FILEPATH "archiver of the target build")
set(CMAKE_RANLIB ${PEI_LLVM_RANLIB} CACHE FILEPATH "archive indexer of the target build")

# Nothing can be linked into an executable by CMake's probes (there is no C
# runtime), so its compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Code generation for a PEI module that executes in place (the target is
# given here: CMake's clang rules for an MSVC-like target pass none):
# - freestanding, no exceptions, no RTTI: nothing that needs a C or C++ runtime;
# - no stack probes (__chkstk) and no stack protector (__security_cookie):
#   both would be imports;
# - no MMX/SSE: the firmware running before memory need not have enabled
#   them, and the compiler would otherwise use them for 64-bit copies;
# - zero-initialised globals stay in .data, backed by file bytes: a .bss
#   tail merged into .data would make the memory layout longer than the file;
# - one section per function and per datum, so the linker drops what no
#   entry point reaches.
set(PEI_TARGET_CODEGEN_FLAGS
    "--target=i686-pc-windows-msvc -ffreestanding -fno-exceptions -fno-rtti -mno-stack-arg-probe -fno-stack-protector \
-mno-mmx -mno-sse -fno-zero-initialized-in-bss -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${PEI_TARGET_CODEGEN_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PEI_TARGET_CODEGEN_FLAGS}")
# Assembly (the runtime's division helpers) for the same target: COFF objects.
set(CMAKE_ASM_FLAGS_INIT "--target=i686-pc-windows-msvc")
# No default libraries: the images link only the project's own archives.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

# CMake's defaults for clang with an MSVC-like target are clang-cl's; these
# are the GNU-style options of the clang driver.
# The images are built for size (MinSizeRel, the preset's build type):
# -Oz, and link-time optimisation: lld-link generates the code of a whole
# image at once, inlining across files and passing the arguments of
# internal functions in registers (15 to 25 % smaller than -Os; the
# comparison is in tools/footprint/README.md). The compile step itself
# inlines next to nothing (-inline-threshold=-10000: only a static
# function's one call keeps its bonus), so that the link, which sees the
# whole image, makes every inlining choice (images/CMakeLists.txt). With
# small header functions (HobAfter) inlined at compile time, the link kept
# both calls of each HOB walk and HobNextGuidType out of line: 32 bytes
# more in each image.
# The objects carry DWARF (-gdwarf-4: -g alone would give CodeView for this
# target, which lld-link's /debug:dwarf does not keep), so that the debug
# twin of each image (images/CMakeLists.txt) is the same objects linked once
# more. The shipped images are compiled the same way because debug
# information changes the code the link generates: clang 14 then restores
# the stack after six of DKelInitPei's calls with an add to %esp instead of
# pops (five "add $8" for two pops, one "add $4" for one: 7 bytes, 8 with
# the alignment of the constants after the code; RscRouterPei's code is the
# same), and a twin of other objects would describe other code. Every -g
# variant (line tables only, DWARF 4 or 5) gives the same code. An image
# linked without /debug keeps none of it: no .debug_* section, no debug
# directory.
# These flags are forced into the cache so that a tree configured before a
# change of them follows it.
set(PEI_TARGET_SIZE_FLAGS "-Oz -flto -mllvm -inline-threshold=-10000 -DNDEBUG -gdwarf-4")
set(CMAKE_C_FLAGS_MINSIZEREL "${PEI_TARGET_SIZE_FLAGS}" CACHE STRING "size flags of the target images" FORCE)
set(CMAKE_CXX_FLAGS_MINSIZEREL "${PEI_TARGET_SIZE_FLAGS}" CACHE STRING "size flags of the target images" FORCE)
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -DNDEBUG")
set(CMAKE_C_FLAGS_DEBUG_INIT "-O0 -g")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-O0 -g")
# Header dependencies for Ninja, in the GNU depfile form the driver writes.
foreach(lang C CXX)
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_${lang}_DEPFILE_FORMAT gcc)
endforeach()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "build type of the target images")
endif()
