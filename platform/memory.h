// Memory helpers of the modules: pool allocation, zeroing and moving.
#pragma once

#include "pi/uefi_types.h"

extern "C" {
// A zero-filled pool buffer of Size bytes, or null.
VOID* AllocZeroed(UINTN Size);
VOID* MemZero(VOID* Buffer, UINTN Length);
// Copies Length bytes; the two regions may overlap.
VOID* MemMove(VOID* Destination, const VOID* Source, UINTN Length);
}
