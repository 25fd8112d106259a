// Compiler runtime support of the target images.
//
// Clang, compiling for i686-pc-windows-msvc, turns some operations into
// calls of helper functions that a C runtime would normally supply:
//   - every 64-bit division or remainder (even by a constant) calls
//     __aulldiv, __aullrem, __alldiv or __allrem;
//   - zeroing and copying a structure call memset and memcpy (which that
//     target decorates as _memset and _memcpy).
// The images import nothing, so these are defined here and linked into both.
// 64-bit multiplication and shifts are expanded inline and need no helper;
// floating point is not supported (no __fltused is defined, so a float in
// module code fails the link).
//
// The 64-bit division helpers take their two 64-bit arguments on the stack,
// dividend first, return the result in EDX:EAX and remove their 16 bytes of
// arguments themselves (callee-clean, as __stdcall does). The asm labels
// give them the exact undecorated names the compiler calls. They are
// written in assembly (divide64.S): the simulator build assembles the same
// instructions under the same names, so they are tested there.
//
// memset and memcpy keep their C names only in the target build: in the
// simulator build, which links the host's C library, they are known as
// RuntimeMemSet and RuntimeMemCopy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if PEI_RUNTIME_PROVIDES_C_SYMBOLS
#define PEI_RUNTIME_C_SYMBOL(Name) __asm__(Name)
#else
#define PEI_RUNTIME_C_SYMBOL(Name)
#endif

extern "C" {

uint64_t __attribute__((stdcall)) RuntimeDivU64(uint64_t Dividend, uint64_t Divisor) __asm__("__aulldiv");
uint64_t __attribute__((stdcall)) RuntimeRemU64(uint64_t Dividend, uint64_t Divisor) __asm__("__aullrem");
int64_t __attribute__((stdcall)) RuntimeDivS64(int64_t Dividend, int64_t Divisor) __asm__("__alldiv");
int64_t __attribute__((stdcall)) RuntimeRemS64(int64_t Dividend, int64_t Divisor) __asm__("__allrem");

void* RuntimeMemSet(void* Destination, int Value, size_t Length) PEI_RUNTIME_C_SYMBOL("_memset");
void* RuntimeMemCopy(void* Destination, const void* Source, size_t Length) PEI_RUNTIME_C_SYMBOL("_memcpy");

}  // extern "C"
