# Toolchain of the simulator build: the host compiler, 32-bit, so that
# pointers, packed records and the calling convention are the target's.
#
# Programs are position-dependent (no PIE): host functions then keep one
# address from run to run, and they appear in HOBs (a registered status-code
# callback) and in reports, which must come out the same every time.
set(CMAKE_C_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -no-pie")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
