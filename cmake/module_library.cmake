# Flags of the module code: freestanding C++, no exceptions, no RTTI, no
# static constructors. The same flags in both builds, so a construct that
# the target cannot take fails in the simulator build too.
set(PEI_MODULE_CXX_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -Wall -Wextra -Werror -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND PEI_MODULE_CXX_FLAGS -Werror=global-constructors -Werror=exit-time-destructors)
endif()

# pei_module_library(NAME SOURCES...): a static library of module code. It
# holds no binding of the hardware primitives: the simulator build links it
# with the machine model, the target build with hw/x86.
function(pei_module_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PEI_MODULE_CXX_FLAGS} ${PEI_EXTRA_MODULE_FLAGS})
endfunction()
