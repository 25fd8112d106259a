// The chipset timing register that DKelSetTRvo25Timing sets.
#pragma once

#include "pi/uefi_types.h"

// Chipset timing register, 32 bits, memory-mapped.
constexpr UINT32 kTimingRegister = 0xFE001818;
// Bits 1:0 of the timing register: the TRvo25 timing field, set to 1s.
constexpr UINT32 kTRvo25Timing = 0x00000003;
